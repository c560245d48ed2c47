// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Value.hpp"

namespace pelto::platform {

class SQLiteItemStore;

/// Property-list values by key, kept in one SQLite file ("defaults.sqlite", mode 0600).
/// Every `set` and `removeObject` is committed and on stable storage before it returns (WAL,
/// synchronous=FULL): it survives a kill of the process at any instant and a power cut.
/// `synchronize()` therefore has nothing left to do. Safe from any thread; several objects or
/// processes over one file see each other's writes. A damaged file reads as empty and is
/// replaced by the next write.
class UserDefaults {
 public:
  static constexpr const char* FILE_NAME = "defaults.sqlite";

  /// The process's standard store. It follows ApplicationDirectories: after the data directory
  /// changes, every call goes to the file in the new directory.
  static std::shared_ptr<UserDefaults> standard();

  /// A store over one fixed file (its folder is created with mode 0700 when missing).
  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  /// No value when nothing (readable) is stored under `key`.
  std::optional<Value> object(std::string_view key) const;
  /// False when the value cannot be stored (nested deeper than the archiver allows) or the
  /// file cannot be written.
  bool set(const Value& value, std::string_view key);
  /// True when the key is absent afterwards, whether or not it was there.
  bool removeObject(std::string_view key);
  /// Reads the value under `key` (none when nothing readable is stored), lets `change` edit it and
  /// stores the result (none removes the entry) as one step that no other write interleaves
  /// with, from this process or another; `change` returns false to leave the entry alone. False
  /// when nothing could be written, also when another writer held the file for longer than
  /// `maxWait`.
  bool update(std::string_view key, const std::function<bool(std::optional<Value>&)>& change,
              std::chrono::milliseconds maxWait);
  /// The same two over the stored bytes (the value's keyed archive), handed over unchecked.
  std::optional<Data> archivedObject(std::string_view key) const;
  bool updateArchived(std::string_view key, const std::function<bool(std::optional<Data>&)>& change,
                      std::chrono::milliseconds maxWait);
  /// Kept for callers written against the platform API; true unless the store is unusable.
  bool synchronize();

  /// The stored boolean, or whether a stored integer is non-zero; false otherwise.
  bool boolForKey(std::string_view key) const;
  /// The same, but no value when the key is absent (one read, for callers whose default is true).
  std::optional<bool> optionalBoolForKey(std::string_view key) const;
  /// `boolForKey`, but no value when the store cannot be read at all (a file that cannot be
  /// opened, a lock held too long), which an absent key is not.
  std::optional<bool> readableBoolForKey(std::string_view key) const;
  /// The stored integer, or a stored boolean as 0/1; 0 otherwise.
  std::int64_t integerForKey(std::string_view key) const;

 private:
  UserDefaults() = default;
  std::shared_ptr<SQLiteItemStore> store() const;

  std::shared_ptr<SQLiteItemStore> fixed_;  // null for the standard store
};

}  // namespace pelto::platform
