// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pelto/platform/Data.hpp"

namespace pelto::platform {

/// Reads every file of a zip archive held in memory, refusing archives that could exhaust
/// memory or that name files outside the archive's own tree.
class ZipReader {
 public:
  struct Limits {
    std::size_t maxEntries = 1000;
    std::uint64_t maxTotalUncompressed = 64ull * 1024 * 1024;
  };

  /// The archive's files by name (directory entries left out). No value when the bytes are not a
  /// consistent zip archive, when an entry is encrypted, unreadable, fails its CRC or holds more
  /// than it declares, when names repeat or are unsafe (empty, absolute, with a ".." segment, a
  /// backslash or a control character), or when a limit is exceeded.
  static std::optional<std::map<std::string, Data>> readAll(const Data& archive, Limits limits);

  /// True for a relative name whose segments stay inside the archive's tree.
  static bool isSafeName(const std::string& name);
};

}  // namespace pelto::platform
