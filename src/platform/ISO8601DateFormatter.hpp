// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelto/platform/Date.hpp"

namespace pelto::platform {

/// Writes and reads dates as "yyyy-MM-dd'T'HH:mm:ss.SSSZ" in UTC, for example
/// "2018-04-06T14:05:09.123Z". Pure arithmetic on the proleptic Gregorian calendar: the process's
/// TZ, locale and C library settings play no part. Stateless and thread-safe.
class ISO8601DateFormatter {
 public:
  /// Years 0000-9999 are written with four digits; others with a sign and at least four digits
  /// (ISO 8601 expanded form), so every representable date has a text form.
  std::string string(Date date) const;

  /// Reads "yyyy-MM-ddTHH:mm:ss" followed by an optional fraction of 1 to 9 digits (kept to the
  /// millisecond, extra digits truncated) and a zone designator "Z", "+hh:mm", "-hh:mm", "+hhmm"
  /// or "-hhmm". Gives no value for any other text or an impossible date or time.
  std::optional<Date> date(std::string_view text) const;
};

}  // namespace pelto::platform
