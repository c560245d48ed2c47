#pragma once

#include <string>

namespace pelto {

/// A storage key that fixes the type `T` of the value stored under it; `T` has a
/// `PeltoLocalValueType<T>` (strings and maps).
template <class T>
struct LocalValue {
  std::string key;

  friend bool operator==(const LocalValue&, const LocalValue&) = default;
};

}  // namespace pelto
