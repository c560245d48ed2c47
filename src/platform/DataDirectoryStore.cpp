// SPDX-License-Identifier: MIT
#include "platform/DataDirectoryStore.hpp"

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
};

// Never destroyed, so no exit-time destructor closes a store that a worker thread still uses.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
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

}  // namespace pelto::platform
