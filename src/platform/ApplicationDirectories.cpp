// SPDX-License-Identifier: MIT
#include "pelto/platform/ApplicationDirectories.hpp"

#include "pelto/platform/Bundle.hpp"
#include "platform/DataDirectoryStore.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace pelto::platform {
namespace {

constexpr const char* DEFAULT_IDENTIFIER = "PeltoPush";

struct State {
  std::mutex mutex;
  std::filesystem::path overridden;
};

// Never destroyed: stores may still ask for the directory while other statics are torn down.
State& state() {
  static auto* s = new State;
  return *s;
}

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  // No home at all (a stripped-down service account): a private folder under /tmp is still
  // better than the working directory, which may be shared.
  return std::filesystem::path("/tmp") / ("peltopush-" + std::to_string(getuid()));
}

std::filesystem::path xdgDataHome() {
  // The XDG rules ignore relative values.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return homeDirectory() / ".local" / "share";
}

std::string applicationFolderName() {
  auto identifier = Bundle::main().bundleIdentifier();
  if (!identifier || identifier->empty() || *identifier == "." || *identifier == ".." ||
      identifier->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return DEFAULT_IDENTIFIER;
  }
  return *identifier;
}

}  // namespace

std::filesystem::path ApplicationDirectories::dataDirectory() {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.overridden.empty()) return s.overridden;
  }
  return xdgDataHome() / applicationFolderName();
}

void ApplicationDirectories::setDataDirectory(const std::filesystem::path& directory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.overridden = directory;
}

std::optional<std::filesystem::path> ApplicationDirectories::ensureDataDirectory() {
  return ensurePrivateDirectory(dataDirectory());
}

}  // namespace pelto::platform
