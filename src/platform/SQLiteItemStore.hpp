// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "pelto/platform/Data.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pelto::platform {

/// One SQLite file of items keyed by (service, account) holding bytes: the storage under both the
/// keychain and the user defaults. The file is created with mode 0600 and kept in WAL mode; every
/// write is one transaction, committed before the call returns.
///
/// One connection, opened lazily and reused, guarded by a mutex: safe from any thread. Several
/// stores (in one process or many) over one file see each other's committed writes; a call waits
/// for another connection's lock for at most DEFAULT_MAX_WAIT (or the `maxWait` it is given), in
/// short slices with the mutex released in between, so that one thread's wait never holds up the
/// other threads of the process.
///
/// A file that is not a database, is damaged or has a foreign schema is never fatal: the rows
/// that can still be read are carried into a fresh file and the damaged one is kept beside it as
/// "<name>.damaged". A file deleted or replaced behind the store's back is noticed on the next
/// call and reopened.
///
/// Once the process has begun to exit (ProcessExit), every write fails without touching the file.
class SQLiteItemStore {
 public:
  enum class Status { ok, notFound, duplicate, failed };

  enum class Durability {
    /// synchronous=NORMAL: a committed write survives a kill of the process at any instant; a
    /// power cut may lose the last writes, never the file's integrity. No fsync per write.
    processCrash,
    /// synchronous=FULL: a committed write also survives a power cut (one fsync per write).
    powerLoss,
  };

  explicit SQLiteItemStore(std::filesystem::path path,
                           Durability durability = Durability::processCrash);
  ~SQLiteItemStore();
  SQLiteItemStore(const SQLiteItemStore&) = delete;
  SQLiteItemStore& operator=(const SQLiteItemStore&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  Status read(std::string_view service, std::string_view account, Data& out);
  /// Adds a new item; `duplicate` when one exists.
  Status insert(std::string_view service, std::string_view account, const Data& value);
  /// Deletes any item of that identity and adds the new one, in one transaction.
  Status replace(std::string_view service, std::string_view account, const Data& value);
  Status remove(std::string_view service, std::string_view account);

  /// Gets the item's bytes (none when there is no item) and may change them: return true to write
  /// them back (none removes the item), false to leave the item as it was.
  using Updater = std::function<bool(std::optional<Data>& bytes)>;
  /// Read, change and write back as one write transaction: no other write, from this process or
  /// another, lands in between. Waits at most `maxWait` for another connection's write lock;
  /// `failed` when that is not enough, when the write fails or when `updater` throws (nothing is
  /// changed then). `notFound` only when the updater asked to remove an item that was not there.
  Status update(std::string_view service, std::string_view account, const Updater& updater,
                std::chrono::milliseconds maxWait = DEFAULT_MAX_WAIT);

  /// How long a call waits for another connection's lock before it fails.
  static constexpr std::chrono::milliseconds DEFAULT_MAX_WAIT{5000};
  /// Moves committed writes from the WAL into the database file with fsync, so that they also
  /// survive a power cut.
  Status checkpoint();

 private:
  enum Statement { SELECT, INSERT, REPLACE, DELETE, STATEMENT_COUNT };
  struct Outcome;

  /// True while no file exists and none is open: a read or a removal then has its answer
  /// ("not found") without creating one, so a first launch creates only the stores it writes.
  bool holdsNothingYet();
  int ensureOpen();  // SQLite result code
  int openFile();
  void close();
  bool fileChanged() const;
  bool repair();  // false when readable rows could not be carried over
  template <class F>
  Outcome attempt(F& operation, std::chrono::milliseconds wait);
  template <class F>
  Status run(F&& operation, std::chrono::milliseconds maxWait = DEFAULT_MAX_WAIT);
  template <class F>
  Status runWrite(F&& operation, std::chrono::milliseconds maxWait = DEFAULT_MAX_WAIT);
  Outcome transaction(std::string_view service, std::string_view account, const Updater& updater);
  Outcome transactionSteps(std::string_view service, std::string_view account,
                           const Updater& updater);
  Outcome step(Statement which, std::string_view service, std::string_view account,
               const Data* value, Data* out);

  const std::filesystem::path path_;
  const Durability durability_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[STATEMENT_COUNT] = {};
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace pelto::platform
