// SPDX-License-Identifier: MIT
#include "platform/SystemInfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pelto::platform {

namespace {

// Only the zoneExists check in timeZoneIdentifier uses it, for names without a slash.
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";

// Keeps at most the first 4096 bytes and drops the rest. No value only when the file cannot be
// opened; an empty file gives an empty string.
std::optional<std::string> readSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Strips one pair of matching quotes: "\"22.04\"" gives 22.04. Mismatched quotes or a lone quote
// character are left as they are.
std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "ll", "lll", "ll_CC" or "ll_NNN" (UN M.49 region).
bool isLocaleIdentifier(std::string_view id) {
  // Without an underscore, npos makes language the whole id. For "en_US_POSIX" the region
  // "US_POSIX" has 8 characters, so it is refused.
  const auto underscore = id.find('_');
  const auto language = id.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3) return false;
  for (char c : language) {
    if (!isLower(c)) return false;
  }
  if (underscore == std::string_view::npos) return true;
  const auto region = id.substr(underscore + 1);
  if (region.size() == 2) return isUpper(region[0]) && isUpper(region[1]);
  if (region.size() == 3) return isDigit(region[0]) && isDigit(region[1]) && isDigit(region[2]);
  return false;
}

bool isZoneName(std::string_view name) {
  // The name is later appended to the zone directory. No leading or trailing slash, no "..", no
  // leading dot and only this character set keep it inside.
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  if (name.find("..") != std::string_view::npos || name.front() == '.') return false;
  for (char c : name) {
    if (!(isLower(c) || isUpper(c) || isDigit(c) || c == '/' || c == '_' || c == '-' || c == '+')) {
      return false;
    }
  }
  return true;
}

// "/usr/share/zoneinfo/Europe/Paris" or "../usr/share/zoneinfo/posix/Europe/Paris" -> the name.
std::optional<std::string> zoneNameFromPath(std::string_view path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  // The last "zoneinfo/" wins. For "../usr/share/zoneinfo/posix/Europe/Paris" this gives
  // "posix/Europe/Paris", and the loop below turns it into "Europe/Paris".
  const auto at = path.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto name = path.substr(at + kMarker.size());
  for (std::string_view prefix : {"posix/", "right/"}) {
    if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  }
  if (!isZoneName(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::string SystemInfo::systemVersionFrom(const std::optional<std::string>& osReleaseText,
                                          const std::optional<std::string>& kernelRelease) {
  if (osReleaseText) {
    std::istringstream lines(*osReleaseText);
    for (std::string line; std::getline(lines, line);) {
      constexpr std::string_view kKey = "VERSION_ID=";
      // A starts-with test. The first VERSION_ID line with a non-empty value wins; otherwise the
      // kernel release is used, then "Unknown".
      if (line.rfind(kKey, 0) == 0) {
        auto value = unquote(trim(std::string_view(line).substr(kKey.size())));
        if (!value.empty()) return value;
      }
    }
  }
  if (kernelRelease && !kernelRelease->empty()) return *kernelRelease;
  return "Unknown";
}

std::string SystemInfo::localeIdentifierFrom(const char* lcAll, const char* lcMessages,
                                             const char* lang) {
  const char* chosen = nullptr;
  // The first non-empty variable decides, even when it is not a valid identifier: a set but
  // invalid LC_ALL gives en_US, not LANG's value.
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  if (chosen == nullptr) return "en_US";
  std::string_view id(chosen);
  // Cuts the codeset and modifier: "de_DE.UTF-8@euro" gives "de_DE".
  id = id.substr(0, id.find_first_of(".@"));
  if (!isLocaleIdentifier(id)) return "en_US";  // also "C" and "POSIX"
  return std::string(id);
}

std::string SystemInfo::timeZoneIdentifierFrom(
    const std::optional<std::string>& tzVariable, const std::optional<std::string>& etcTimezone,
    const std::optional<std::string>& localtimeLinkTarget,
    const std::function<bool(std::string_view name)>& zoneExists) {
  if (tzVariable && !tzVariable->empty()) {
    std::string_view tz(*tzVariable);
    // An absolute path goes through zoneNameFromPath. A bare name without a slash is taken only
    // when zoneExists confirms it, so a rule string such as "EST5" counts only if such a zone file
    // exists. Anything refused falls through to the next source.
    if (tz.front() == ':') tz.remove_prefix(1);
    if (!tz.empty() && tz.front() == '/') {
      if (auto name = zoneNameFromPath(tz)) return *name;
    } else if (isZoneName(tz) && (tz.find('/') != std::string_view::npos || zoneExists(tz))) {
      return std::string(tz);
    }
  }
  if (etcTimezone) {
    const auto name = trim(*etcTimezone);
    if (isZoneName(name)) return name;
  }
  if (localtimeLinkTarget) {
    if (auto name = zoneNameFromPath(*localtimeLinkTarget)) return *name;
  }
  return "UTC";
}

std::string SystemInfo::systemVersion() {
  std::optional<std::string> kernel;
  struct utsname info {};
  // Without uname the kernel release stays empty, so systemVersionFrom can only use os-release or
  // "Unknown".
  if (::uname(&info) == 0) kernel = info.release;
  return systemVersionFrom(readSmallFile("/etc/os-release"), kernel);
}

std::string SystemInfo::machine() {
  struct utsname info {};
  // Empty string when uname fails.
  if (::uname(&info) != 0) return {};
  return info.machine;
}

std::string SystemInfo::localeIdentifier() {
  // getenv is safe here as long as nobody calls setenv concurrently, which is the host's rule.
  return localeIdentifierFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

std::string SystemInfo::timeZoneIdentifier() {
  std::optional<std::string> tz;
  if (const char* value = std::getenv("TZ")) tz = value;
  std::optional<std::string> link;
  std::error_code error;
  // When /etc/localtime is a plain file rather than a link, the error is set and no link target is
  // passed. A relative target still works, since only the "zoneinfo/" marker matters.
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) link = target.string();
  return timeZoneIdentifierFrom(tz, readSmallFile("/etc/timezone"), link,
                                [](std::string_view name) {
                                  std::error_code ignored;
                                  // timeZoneIdentifierFrom calls this only after isZoneName has
                                  // accepted the name, so the joined path stays under the zone
                                  // directory.
                                  return std::filesystem::is_regular_file(
                                      std::string(kZoneDirectory) + std::string(name), ignored);
                                });
}

}  // namespace pelto::platform
