// SPDX-License-Identifier: MIT
#include "TemporaryDataDirectory.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "pelto/platform/ApplicationDirectories.hpp"

namespace pelto::test {

TemporaryDataDirectory::TemporaryDataDirectory() {
  // mkdtemp replaces the trailing XXXXXX in place and creates that folder, so `pattern` then holds
  // the real, unique path.
  std::string pattern = (std::filesystem::temp_directory_path() / "pelto-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // The "data" child is left uncreated so that the code under test must create it.
  path_ = root_ / "data";
  platform::ApplicationDirectories::setDataDirectory(path_);
}

TemporaryDataDirectory::~TemporaryDataDirectory() {
  // The default data directory is restored first; removal errors are ignored because a destructor
  // must not throw.
  platform::ApplicationDirectories::setDataDirectory({});
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace pelto::test
