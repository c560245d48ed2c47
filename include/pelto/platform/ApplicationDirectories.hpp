// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace pelto::platform {

/// Where the application keeps its files. By default the XDG data directory
/// ($XDG_DATA_HOME, else ~/.local/share) with a per-application folder named after the bundle
/// identifier of Bundle::main() ("PeltoPush" when there is none, or when it is not usable as a
/// folder name). A host or a test may set the directory outright. Safe from any thread.
class PELTOPUSH_EXPORT ApplicationDirectories {
 public:
  /// The directory in use now (not created).
  static std::filesystem::path dataDirectory();

  /// Uses `directory` from now on; an empty path returns to the XDG default. Stores opened
  /// afterwards (UserDefaults::standard(), the keychain) use files in the new directory.
  static void setDataDirectory(const std::filesystem::path& directory);

  /// Creates the data directory when missing (parents with the usual modes, the directory itself
  /// with mode 0700) and gives its path; no value when it cannot be created.
  static std::optional<std::filesystem::path> ensureDataDirectory();

  ApplicationDirectories() = delete;
};

}  // namespace pelto::platform
