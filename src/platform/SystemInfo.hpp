// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::platform {

/// Facts about the running system, read afresh at every call. Thread-safe.
class SystemInfo {
 public:
  /// The operating system's version: VERSION_ID of /etc/os-release (for example "12"), else the
  /// kernel release of uname(2) (for example "6.1.0-18-amd64"), else "Unknown".
  static std::string systemVersion();

  /// The machine field of uname(2) (for example "x86_64"), raw bytes; empty when uname fails.
  static std::string machine();

  /// The current locale in "ll" or "ll_CC" form (for example "en_US"), from the first non-empty
  /// of LC_ALL, LC_MESSAGES and LANG with the encoding (".UTF-8") and modifier ("@euro")
  /// removed. "C", "POSIX", nothing set, or anything not of that form gives "en_US".
  static std::string localeIdentifier();

  /// The local time zone as an IANA name (for example "Europe/Paris"), from the first usable of:
  /// the TZ variable (a leading ':' and a ".../zoneinfo/" prefix removed; a name without '/'
  /// must exist in the zone database), /etc/timezone, the target of the /etc/localtime symbolic
  /// link after its "zoneinfo/" part. "UTC" when none gives a name.
  static std::string timeZoneIdentifier();

  // The pure rules behind the functions above, so that tests can drive every fallback.
  static std::string systemVersionFrom(const std::optional<std::string>& osReleaseText,
                                       const std::optional<std::string>& kernelRelease);
  static std::string localeIdentifierFrom(const char* lcAll, const char* lcMessages,
                                          const char* lang);
  static std::string timeZoneIdentifierFrom(
      const std::optional<std::string>& tzVariable, const std::optional<std::string>& etcTimezone,
      const std::optional<std::string>& localtimeLinkTarget,
      const std::function<bool(std::string_view name)>& zoneExists);
};

}  // namespace pelto::platform
