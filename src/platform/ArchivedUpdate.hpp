// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>

#include "pelto/platform/Data.hpp"
#include "platform/Value.hpp"

namespace pelto::platform {

/// Turns an edit of a property-list value into the same edit of its keyed archive, for the
/// stores' read-modify-write: bytes that are no archive read as no value, no value removes the
/// item, and a value that cannot be archived throws (so the store writes nothing). The result
/// refers to `change`, which must outlive it.
std::function<bool(std::optional<Data>&)> archivedUpdate(
    const std::function<bool(std::optional<Value>&)>& change);

}  // namespace pelto::platform
