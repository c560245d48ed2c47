// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "pelto/platform/Bundle.hpp"
#include "platform/SystemInfo.hpp"
#include "support/ScopedEnv.hpp"

using pelto::platform::Bundle;
using pelto::platform::SystemInfo;

// The value comes from LC_ALL, then LC_MESSAGES, then LANG. An empty string counts as unset, so
// row three falls through to "pt_BR". Text from '.' or '@' on is dropped, and case is normalised.
// C, POSIX, C.UTF-8, no value, and malformed input fall back to "en_US". A "C" in LC_ALL still
// wins over LANG.
TEST(SystemInfo, LocaleIdentifierFollowsPosixPrecedenceAndStripsEncoding) {
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "fr_FR.UTF-8", "fr_FR"},
      {"de_DE.UTF-8@euro", "fr_FR", "es_ES", "de_DE"},
      {"", "pt_BR.ISO-8859-1", "es_ES", "pt_BR"},
      {nullptr, nullptr, "es_419.UTF-8", "es_419"},
      {nullptr, nullptr, "ja", "ja"},
      {nullptr, nullptr, nullptr, "en_US"},
      {"C", nullptr, "fr_FR", "en_US"},
      {"POSIX", nullptr, nullptr, "en_US"},
      {nullptr, nullptr, "C.UTF-8", "en_US"},
      {nullptr, nullptr, "../../etc/passwd", "en_US"},
      {nullptr, nullptr, "EN_us", "en_US"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemInfo::localeIdentifierFrom(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  // The live reader is checked with LC_ALL set through ScopedEnv.
  pelto::test::ScopedEnv all("LC_ALL", "nl_BE.UTF-8");
  EXPECT_EQ(SystemInfo::localeIdentifier(), "nl_BE");
}

// The `exists` stub accepts only "UTC" and "EST5EDT" as zone names.
TEST(SystemInfo, TimeZoneIdentifierFallsBackInOrder) {
  const auto exists = [](std::string_view name) { return name == "UTC" || name == "EST5EDT"; };
  const struct {
    std::optional<std::string> tz;
    std::optional<std::string> etcTimezone;
    std::optional<std::string> link;
    const char* expected;
  } cases[] = {
      {"Europe/Paris", "Asia/Tokyo\n", "/usr/share/zoneinfo/America/Lima", "Europe/Paris"},
      {":America/New_York", std::nullopt, std::nullopt, "America/New_York"},
      {"/usr/share/zoneinfo/Asia/Kolkata", std::nullopt, std::nullopt, "Asia/Kolkata"},
      {"EST5EDT", std::nullopt, std::nullopt, "EST5EDT"},
      {"CET-1CEST", "Asia/Tokyo\n", std::nullopt, "Asia/Tokyo"},
      {"", std::nullopt, "../usr/share/zoneinfo/posix/America/Lima", "America/Lima"},
      {"../../etc/passwd", "  \n", "/usr/share/zoneinfo/Etc/GMT+3", "Etc/GMT+3"},
      {std::nullopt, std::nullopt, "/etc/somewhere-else", "UTC"},
      {std::nullopt, std::nullopt, std::nullopt, "UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemInfo::timeZoneIdentifierFrom(c.tz, c.etcTimezone, c.link, exists), c.expected)
        << c.tz.value_or("-");
  }
  pelto::test::ScopedEnv tz("TZ", "Pacific/Chatham");
  EXPECT_EQ(SystemInfo::timeZoneIdentifier(), "Pacific/Chatham");
}

// The quoted VERSION_ID from os-release is unquoted. Without it, the kernel version is used, and
// with neither the result is "Unknown".
TEST(SystemInfo, SystemVersionPrefersOsReleaseThenKernel) {
  EXPECT_EQ(SystemInfo::systemVersionFrom("NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "6.1.0"), "12");
  EXPECT_EQ(SystemInfo::systemVersionFrom("NAME=Arch\n", "6.1.0"), "6.1.0");
  EXPECT_EQ(SystemInfo::systemVersionFrom(std::nullopt, std::nullopt), "Unknown");
  EXPECT_FALSE(SystemInfo::systemVersion().empty());
  EXPECT_FALSE(SystemInfo::machine().empty());
}

// Bundle entries start empty and hold JSON values. `bundleIdentifier` yields a value only while
// the identifier entry is a string. `main()` returns one shared instance.
TEST(Bundle, KeepsInfoEntriesTheHostSets) {
  Bundle bundle;
  EXPECT_FALSE(bundle.objectForInfoDictionaryKey(Bundle::kShortVersionKey));
  bundle.setInfoEntry(Bundle::kShortVersionKey, "2.3.1");
  bundle.setBundleIdentifier("com.example.app");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey(Bundle::kShortVersionKey), nlohmann::json("2.3.1"));
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.app");
  bundle.setInfoEntry(Bundle::kIdentifierKey, 42);
  EXPECT_FALSE(bundle.bundleIdentifier()) << "a non-string identifier is no identifier";
  bundle.removeInfoEntry(Bundle::kShortVersionKey);
  EXPECT_FALSE(bundle.objectForInfoDictionaryKey(Bundle::kShortVersionKey));
  EXPECT_EQ(&Bundle::main(), &Bundle::main());
}
