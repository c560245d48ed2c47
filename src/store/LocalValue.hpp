// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace pelto {

/// A storage key that fixes the type `T` of the value stored under it; `T` has a
/// `PeltoLocalValueType<T>` (strings and maps). The key names text that outlives it (a literal):
/// keys are constants that library threads may still read while the process exits, so they
/// must own nothing that a destructor could free.
template <class T>
struct LocalValue {
  std::string_view key;

  friend bool operator==(const LocalValue&, const LocalValue&) = default;
};

}  // namespace pelto
