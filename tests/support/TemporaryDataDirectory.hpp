// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

namespace pelto::test {

/// A fresh, empty folder made the application data directory for the life of this object;
/// removed afterwards, and the data directory returns to the default.
class TemporaryDataDirectory {
 public:
  TemporaryDataDirectory();
  ~TemporaryDataDirectory();
  TemporaryDataDirectory(const TemporaryDataDirectory&) = delete;
  TemporaryDataDirectory& operator=(const TemporaryDataDirectory&) = delete;

  /// The data directory itself (a not yet existing child of a private temporary folder, so
  /// that the code under test creates it).
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path path_;
};

}  // namespace pelto::test
