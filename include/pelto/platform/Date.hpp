// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <chrono>
#include <cstdint>

namespace pelto::platform {

/// A point in time, UTC-based, with millisecond precision: the date of property-list values, of
/// events and of the ISO 8601 formatter.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

/// The current time, truncated to the millisecond.
PELTOPUSH_EXPORT Date currentDate() noexcept;

/// Milliseconds since 1970-01-01T00:00:00Z (negative before).
inline std::int64_t millisecondsSince1970(Date date) noexcept {
  return date.time_since_epoch().count();
}
inline Date dateFromMillisecondsSince1970(std::int64_t ms) noexcept {
  return Date(std::chrono::milliseconds(ms));
}

}  // namespace pelto::platform
