// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace pelto {

/// A storage key for a model object `T` (a `StorableLocalObject`), stored as its attribute map.
/// `T` may be incomplete where the key is only declared. Like LocalValue, it names text that
/// outlives it.
template <class T>
struct LocalObject {
  std::string_view key;

  friend bool operator==(const LocalObject&, const LocalObject&) = default;
};

}  // namespace pelto
