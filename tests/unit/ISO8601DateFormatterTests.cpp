// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

#include "platform/ISO8601DateFormatter.hpp"
#include "support/ScopedEnv.hpp"

using pelto::platform::dateFromMillisecondsSince1970;
using pelto::platform::ISO8601DateFormatter;
using pelto::platform::millisecondsSince1970;

namespace {

// Pairs a count of milliseconds since 1970 with the exact UTC text expected for it.
struct Known {
  std::int64_t ms;
  const char* text;
};

// The rows cover the epoch and the millisecond before it, which must fall on the previous day
// rather than round toward zero. They also cover a leap day, a non-leap century year, year 1, the
// last millisecond of 9999, and the first year past it, written with a '+' and five digits.
constexpr Known kKnown[] = {
    {1523023509123, "2018-04-06T14:05:09.123Z"},
    {0, "1970-01-01T00:00:00.000Z"},
    {-1, "1969-12-31T23:59:59.999Z"},
    {951868799999, "2000-02-29T23:59:59.999Z"},
    {-2203891200000, "1900-03-01T00:00:00.000Z"},
    {-62135596800000, "0001-01-01T00:00:00.000Z"},
    {253402300799999, "9999-12-31T23:59:59.999Z"},
    {253402300800000, "+10000-01-01T00:00:00.000Z"},
};

}  // namespace

TEST(ISO8601DateFormatter, WritesUTCWithMillisecondsWhateverTheTimeZoneAndLocale) {
  const ISO8601DateFormatter formatter;
  // The zones include offsets that are not whole hours and one with daylight saving. Any use of
  // local time would shift the written text.
  for (const char* tz :
       {"UTC", "Asia/Kathmandu", "America/St_Johns", "Pacific/Chatham", "EST5EDT"}) {
    // TZ is set for the body of this iteration, so every locale below runs under it.
    pelto::test::ScopedEnv zone("TZ", tz);
    for (const char* locale : {"C", "C.UTF-8", "de_DE.UTF-8", "ar_SA.UTF-8", "th_TH.UTF-8"}) {
      std::setlocale(LC_ALL, locale);  // may fail where the locale is not installed: harmless
      for (const auto& known : kKnown) {
        // The written text must not depend on time zone or locale: digits, separators and the
        // trailing 'Z' stay fixed.
        EXPECT_EQ(formatter.string(dateFromMillisecondsSince1970(known.ms)), known.text)
            << "TZ=" << tz << " locale=" << locale;
      }
    }
  }
  // Puts the C locale back so that later tests do not run under the last locale tried here.
  std::setlocale(LC_ALL, "C");
}

TEST(ISO8601DateFormatter, ReadsBackWhatItWrites) {
  const ISO8601DateFormatter formatter;
  for (const auto& known : kKnown) {
    if (known.text[0] == '+') continue;  // expanded years are written, never read
    // Each text written above must parse back to exactly the milliseconds it came from.
    const auto date = formatter.date(known.text);
    ASSERT_TRUE(date) << known.text;
    EXPECT_EQ(millisecondsSince1970(*date), known.ms) << known.text;
  }
}

TEST(ISO8601DateFormatter, ReadsZoneOffsetsAndFractions) {
  const ISO8601DateFormatter formatter;
  const struct {
    const char* text;
    std::int64_t ms;
  } cases[] = {
      {"2018-04-06T16:05:09.123+02:00", 1523023509123},
      {"2018-04-06T08:20:09.123-0545", 1523023509123},
      {"2018-04-06T14:05:09Z", 1523023509000},
      {"2018-04-06T14:05:09.1Z", 1523023509100},
      {"2018-04-06T14:05:09.123987654Z", 1523023509123},
  };
  for (const auto& c : cases) {
    const auto date = formatter.date(c.text);
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(millisecondsSince1970(*date), c.ms) << c.text;
  }
}

TEST(ISO8601DateFormatter, RejectsMalformedOrImpossibleText) {
  const ISO8601DateFormatter formatter;
  // The text must end in a zone, and 'T' is the only accepted separator. Month, day-of-month and
  // leap-year rules are checked, as are hours below 24, minutes and seconds below 60, and offsets
  // below 24. A fraction must have 1 to 9 digits. Two-digit fields, ASCII digits and a four-digit
  // year without '+' are required, and nothing may follow the zone.
  for (const char* text :
       {"", "2018-04-06", "2018-04-06T14:05:09.123", "2018-04-06 14:05:09.123Z",
        "2018-13-06T14:05:09.123Z", "2018-02-29T14:05:09.123Z", "1900-02-29T00:00:00Z",
        "2018-04-31T00:00:00Z", "2018-04-06T24:00:00Z", "2018-04-06T14:60:09Z",
        "2018-04-06T14:05:60Z", "2018-04-06T14:05:09.Z", "2018-04-06T14:05:09.1234567891Z",
        "2018-04-06T14:05:09.123Zjunk", "2018-04-06T14:05:09+2:00", "2018-04-06T14:05:09+24:00",
        "+2018-04-06T14:05:09Z", "2018-4-06T14:05:09Z", "２０１８-04-06T14:05:09Z"}) {
    EXPECT_FALSE(formatter.date(text)) << text;
  }
}

TEST(ISO8601DateFormatter, WritesTheExtremesOfTheRepresentableRange) {
  const ISO8601DateFormatter formatter;
  // Hostile stored dates must format, not overflow.
  for (auto ms :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    const auto text = formatter.string(dateFromMillisecondsSince1970(ms));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), 'Z');
  }
}
