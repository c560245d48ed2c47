#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelto::platform {

/// Where the application keeps its files. By default the XDG data directory
/// ($XDG_DATA_HOME, else ~/.local/share) with a per-application folder named after the
/// application identifier ("PeltoPush" until the host sets one). A host or a test may set the
/// directory outright. All members are safe from any thread.
class ApplicationDirectories {
 public:
  /// The directory in use now (not created).
  static std::filesystem::path dataDirectory();

  /// Uses `directory` from now on; an empty path returns to the XDG default. Stores opened
  /// afterwards (UserDefaults::standard(), the keychain) use files in the new directory.
  static void setDataDirectory(const std::filesystem::path& directory);

  /// Names the per-application folder of the XDG default (normally the bundle identifier).
  /// Ignored when empty or when it holds "/" or is "." or "..".
  static void setApplicationIdentifier(const std::string& identifier);

  /// Creates the data directory when missing (parents with the usual modes, the directory itself
  /// with mode 0700) and gives its path; no value when it cannot be created.
  static std::optional<std::filesystem::path> ensureDataDirectory();

  /// Grows by one on every change of directory or identifier, so holders of open files can tell
  /// that they must reopen.
  static std::uint64_t generation() noexcept;

  ApplicationDirectories() = delete;
};

}  // namespace pelto::platform
