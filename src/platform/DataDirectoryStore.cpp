// SPDX-License-Identifier: MIT
#include "platform/DataDirectoryStore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "pelto/platform/ApplicationDirectories.hpp"

namespace pelto::platform {
namespace {

struct Entry {
  std::filesystem::path directory;
  std::shared_ptr<SQLiteItemStore> store;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
  std::map<std::filesystem::path, std::shared_ptr<SQLiteItemStore>> fixed;  // by file path
};

// Never destroyed, so no exit-time destructor closes a store that a worker thread still uses.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// A data folder someone else owns (one planted at a predictable path such as the /tmp fallback)
// is refused: its owner could read or swap what is stored there.
std::optional<std::filesystem::path> ownedByUs(const std::filesystem::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return std::nullopt;
  return directory;
}

}  // namespace

std::shared_ptr<SQLiteItemStore> dataDirectoryStore(const char* fileName,
                                                    SQLiteItemStore::Durability durability) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& entry = r.entries[fileName];
  // Resolved on every call: the host, a test or the bundle identifier may move it at any time.
  auto current = ApplicationDirectories::dataDirectory();
  if (entry.store && entry.directory == current) return entry.store;
  auto directory = ApplicationDirectories::ensureDataDirectory();
  if (!directory) return nullptr;
  entry.store = std::make_shared<SQLiteItemStore>(*directory / fileName, durability);
  entry.directory = *directory;
  return entry.store;
}

std::optional<std::filesystem::path> ensurePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  if (directory.empty()) return std::nullopt;
  if (std::filesystem::is_directory(directory, error)) return ownedByUs(directory);
  if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), error);
  if (::mkdir(directory.c_str(), 0700) == 0) {
    ::chmod(directory.c_str(), 0700);  // mkdir applies the umask, which only removes bits
  } else if (errno != EEXIST) {
    return std::nullopt;
  }
  if (!std::filesystem::is_directory(directory, error)) return std::nullopt;
  return ownedByUs(directory);
}

std::shared_ptr<SQLiteItemStore> directoryStore(const std::filesystem::path& directory, const char* fileName,
                                                SQLiteItemStore::Durability durability) {
  auto folder = ensurePrivateDirectory(directory);
  if (!folder) return nullptr;
  auto file = *folder / fileName;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& store = r.fixed[file];
  if (!store) store = std::make_shared<SQLiteItemStore>(file, durability);
  return store;
}

}  // namespace pelto::platform
