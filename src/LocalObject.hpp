#pragma once

#include <string>

namespace pelto {

/// A storage key for a model object `T` (a `StorableLocalObject`), stored as its attribute map.
/// `T` may be incomplete where the key is only declared.
template <class T>
struct LocalObject {
  std::string key;

  friend bool operator==(const LocalObject&, const LocalObject&) = default;
};

}  // namespace pelto
