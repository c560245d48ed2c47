// SPDX-License-Identifier: MIT
#include "platform/ISO8601DateFormatter.hpp"

#include <cinttypes>
#include <cstdio>

namespace pelto::platform {

namespace {

// Every day is exactly this long in the arithmetic below; there are no leap seconds.
constexpr std::int64_t kMsPerDay = 86'400'000;

// Civil-calendar conversions after H. Hinnant's public-domain algorithms, in 64-bit arithmetic
// so that every millisecond count an int64 can hold converts without overflow.
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Turns a day count since 1970-01-01 into a date. Days are grouped into 400-year eras of 146097
// days, floored so negative counts fall in the earlier era; inside an era the year runs from
// March, putting the leap day last, and January and February move on to the next calendar year.
// Day 0 traces to era 4, year-of-era 369, day-of-year 306, month 1, day 1: 1970-01-01.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

// Inverse of civilFromDays: January and February are counted in the year before, so the
// March-based year-of-era and day-of-year apply; 1970-01-01 gives 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1-12 because it indexes kDays directly; date checks the month before it calls this.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity where C++ division truncates toward zero: floorDiv(-1, 86400000)
// is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Reads exactly `count` decimal digits at `pos`, advancing it.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  // On failure neither pos nor out changes: too little text left, or a character outside 0-9.
  if (pos + count > text.size()) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string ISO8601DateFormatter::string(Date date) const {
  const std::int64_t ms = date.time_since_epoch().count();
  // Remainder first: days * kMsPerDay may not fit an int64 near the ends of its range.
  std::int64_t inDay = ms % kMsPerDay;
  if (inDay < 0) inDay += kMsPerDay;
  // For -1 ms, inDay becomes 86399999 and days -1, which writes 1969-12-31T23:59:59.999Z.
  const std::int64_t days = floorDiv(ms, kMsPerDay);
  const Civil c = civilFromDays(days);
  const auto hour = static_cast<int>(inDay / 3'600'000);
  const auto minute = static_cast<int>(inDay / 60'000 % 60);
  const auto second = static_cast<int>(inDay / 1000 % 60);
  const auto milli = static_cast<int>(inDay % 1000);
  char buffer[64];
  // Integer conversions only: snprintf's locale affects neither digits nor these separators.
  const char* yearFormat = (c.year >= 0 && c.year <= 9999) ? "%04" PRId64 : "%+05" PRId64;
  int n = std::snprintf(buffer, sizeof buffer, yearFormat, c.year);
  // Each snprintf returns the characters it wrote. A year from an int64 millisecond count has at
  // most nine digits and the rest is 20 fixed characters, so n stays well inside the 64-byte
  // buffer.
  n +=
      std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n),
                    "-%02u-%02uT%02d:%02d:%02d.%03dZ", c.month, c.day, hour, minute, second, milli);
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Fixed-width fields are read strictly in order and range-checked, then the optional fraction and
// the required zone; any text left over fails.
std::optional<Date> ISO8601DateFormatter::date(std::string_view text) const {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
      !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // The four-digit read limits years to 0000-9999, and the real leap rule applies: 2000-02-29
  // passes, 1900-02-29 fails. The month check runs first, so daysInMonth never sees 0 or 13. A
  // second of 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::int64_t milli = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    // At most nine digits are consumed; a tenth stays unread and then fails the zone check. Only
    // the first three count: ".5" is padded to 500, ".123456" gives 123.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
      if (digits < 3) milli = milli * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 3; ++i) milli *= 10;
  }
  std::int64_t offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    unsigned oh = 0, om = 0;
    if (!readDigits(text, pos, 2, oh)) return std::nullopt;
    // The colon between hours and minutes is optional, so "+05:30" and "+0530" both give 330
    // minutes.
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!readDigits(text, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const std::int64_t days = daysFromCivil(year, month, day);
  // The offset is subtracted to reach UTC: 10:00+05:30 becomes 04:30Z. With years capped at 9999
  // these products stay far from int64 limits.
  const std::int64_t seconds =
      days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return dateFromMillisecondsSince1970(seconds * 1000 + milli);
}

}  // namespace pelto::platform
