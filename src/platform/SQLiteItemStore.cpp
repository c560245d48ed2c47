// SPDX-License-Identifier: MIT
#include "platform/SQLiteItemStore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ProcessExit.hpp"

namespace pelto::platform {
namespace {

// Waits for another connection's lock are made in slices of this length, with the store's mutex
// released in between, so that a long wait of one thread never holds up a short write or a read
// of another thread of this process.
constexpr std::chrono::milliseconds kWaitSlice{20};

bool isBusy(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS items("
    "service TEXT NOT NULL, account TEXT NOT NULL, value BLOB NOT NULL,"
    "PRIMARY KEY(service, account)) WITHOUT ROWID";

constexpr const char* STATEMENT_SQL[] = {
    "SELECT value FROM items WHERE service = ?1 AND account = ?2",
    "INSERT INTO items(service, account, value) VALUES(?1, ?2, ?3)",
    // REPLACE resolves the key conflict by deleting the old row first: delete-then-add as one
    // atomic statement.
    "INSERT OR REPLACE INTO items(service, account, value) VALUES(?1, ?2, ?3)",
    "DELETE FROM items WHERE service = ?1 AND account = ?2",
};

bool isDamage(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string companion(const std::filesystem::path& path, const char* suffix) {
  return path.string() + suffix;
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A transaction left open would hold the file's write lock for good and silently swallow every
// later write of the connection.
void rollbackIfOpen(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) exec(db, "ROLLBACK");
}

// Runs a pragma that answers with one text row and gives that row, or the error code.
int pragmaText(sqlite3* db, const char* sql, std::string& answer) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    rc = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  return rc;
}

// The 64-bit binders take any size: SQLite itself refuses what is over its limit (SQLITE_TOOBIG),
// where a length narrowed to int could have turned negative.
int bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text64(statement, index, text.data() != nullptr ? text.data() : "",
                             static_cast<sqlite3_uint64>(text.size()), SQLITE_STATIC, SQLITE_UTF8);
}

int bindBlob(sqlite3_stmt* statement, int index, const Data& data) {
  // A null pointer would bind SQL NULL, which the schema refuses; an empty value is a zero blob.
  if (data.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
  return sqlite3_bind_blob64(statement, index, data.data(), static_cast<sqlite3_uint64>(data.size()),
                             SQLITE_STATIC);
}

struct Row {
  std::string service;
  std::string account;
  Data value;
};

// Reads every row that can still be read from a damaged file; stops at the first error.
std::vector<Row> salvage(const std::filesystem::path& path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT service, account, value FROM items", -1, &statement,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        if (sqlite3_column_type(statement, 0) != SQLITE_TEXT ||
            sqlite3_column_type(statement, 1) != SQLITE_TEXT) {
          continue;
        }
        Row row;
        row.service.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        row.account.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 2));
        row.value.assign(blob, blob + sqlite3_column_bytes(statement, 2));
        rows.push_back(std::move(row));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace

struct SQLiteItemStore::Outcome {
  int rc;
  Status status;
};

SQLiteItemStore::SQLiteItemStore(std::filesystem::path path, Durability durability)
    : path_(std::move(path)), durability_(durability) {
  ProcessExit::watch();
}

SQLiteItemStore::~SQLiteItemStore() {
  std::lock_guard lock(mutex_);
  close();
}

bool SQLiteItemStore::fileChanged() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return true;
  return info.st_dev != device_ || info.st_ino != inode_;
}

void SQLiteItemStore::close() {
  for (auto*& statement : statements_) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (db_ == nullptr) return;
  if (fileChanged()) {
    // The name now belongs to another file; on close SQLite would delete "<name>-wal" and
    // "<name>-shm" by name, destroying the new file's journal. Keeping the WAL keeps both.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SQLiteItemStore::openFile() {
  auto parent = path_.parent_path();
  if (!parent.empty()) ::mkdir(parent.c_str(), 0700);

  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool created = fd >= 0;
  if (created) {
    // A journal left by a deleted predecessor would be replayed into the new file.
    ::unlink(companion(path_, "-wal").c_str());
    ::unlink(companion(path_, "-shm").c_str());
  } else if (errno == EEXIST) {
    fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return SQLITE_CANTOPEN;
  // SQLite gives its -wal and -shm files the mode of the database file. A file that is not ours
  // (planted by another user, whose mode we cannot change) is never written to: it could be
  // readable by them.
  struct stat info {};
  const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!usable) return SQLITE_CANTOPEN;
  device_ = info.st_dev;
  inode_ = info.st_ino;

  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_busy_timeout(db_, static_cast<int>(kWaitSlice.count()));

  // A file made just now holds nothing that could be lost: it is set up (WAL header, table)
  // without syncing, which spares about eight fsyncs per store on a first launch. Its first
  // durable commit syncs the log, and the directory entries with it; a crash before that leaves
  // an empty or unreadable new file, which reads as an empty store (or is repaired to one).
  std::string answer;
  if (created && (rc = exec(db_, "PRAGMA synchronous=OFF")) != SQLITE_OK) return rc;
  if ((rc = pragmaText(db_, "PRAGMA journal_mode=WAL", answer)) != SQLITE_OK) return rc;
  if (answer != "wal") return SQLITE_CANTOPEN;
  if ((rc = pragmaText(db_, "PRAGMA quick_check(1)", answer)) != SQLITE_OK) return rc;
  if (answer != "ok") return SQLITE_CORRUPT;
  if ((rc = exec(db_, SCHEMA)) != SQLITE_OK) return rc;
  const char* synchronous = durability_ == Durability::powerLoss ? "PRAGMA synchronous=FULL"
                                                                  : "PRAGMA synchronous=NORMAL";
  if ((rc = exec(db_, synchronous)) != SQLITE_OK) return rc;
  for (int i = 0; i < STATEMENT_COUNT; ++i) {
    rc = sqlite3_prepare_v3(db_, STATEMENT_SQL[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                            nullptr);
    // A table "items" of another shape: not our file.
    if (rc == SQLITE_ERROR) return SQLITE_NOTADB;
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int SQLiteItemStore::ensureOpen() {
  if (db_ != nullptr && !fileChanged()) return SQLITE_OK;
  close();
  int rc = openFile();
  if (rc != SQLITE_OK) close();
  return rc;
}

bool SQLiteItemStore::repair() {
  close();
  auto rows = salvage(path_);
  auto damaged = companion(path_, ".damaged");
  if (::rename(path_.c_str(), damaged.c_str()) != 0) ::unlink(path_.c_str());
  ::unlink(companion(path_, "-wal").c_str());
  ::unlink(companion(path_, "-shm").c_str());
  if (rows.empty()) {
    close();
    return true;  // nothing was readable: an empty store is the truth
  }
  if (openFile() != SQLITE_OK) {
    close();
    return false;
  }
  // All or nothing: the rows stay readable in the ".damaged" copy if this fails. A transaction
  // left open would silently swallow every later write of this connection.
  bool ok = exec(db_, "BEGIN IMMEDIATE") == SQLITE_OK;
  for (const auto& row : rows) {
    if (!ok) break;
    ok = step(REPLACE, row.service, row.account, &row.value, nullptr).status == Status::ok;
  }
  if (ok) ok = exec(db_, "COMMIT") == SQLITE_OK;
  if (!ok) {
    rollbackIfOpen(db_);
    close();
  }
  return ok;
}

template <class F>
SQLiteItemStore::Outcome SQLiteItemStore::attempt(F& operation, std::chrono::milliseconds wait) {
  // One repair per call: a file that is still damaged afterwards is reported as a failure.
  for (int repairs = 0; repairs < 2; ++repairs) {
    int rc = ensureOpen();
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
      Outcome outcome = operation();
      if (!isDamage(outcome.rc)) return outcome;
    } else if (!isDamage(rc)) {
      return Outcome{rc, Status::failed};
    }
    // A repair that could not carry the readable rows over must not let the retry present the
    // new, empty file as the truth ("not found" where the value still sits in ".damaged").
    if (!repair()) return Outcome{SQLITE_ERROR, Status::failed};
  }
  return Outcome{SQLITE_ERROR, Status::failed};
}

template <class F>
SQLiteItemStore::Status SQLiteItemStore::run(F&& operation, std::chrono::milliseconds maxWait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + maxWait;
  for (;;) {
    Outcome outcome{SQLITE_OK, Status::failed};
    {
      std::lock_guard lock(mutex_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      outcome = attempt(operation, std::clamp(left, std::chrono::milliseconds(0), kWaitSlice));
    }
    if (!isBusy(outcome.rc) || Clock::now() >= deadline) return outcome.status;
  }
}

template <class F>
SQLiteItemStore::Status SQLiteItemStore::runWrite(F&& operation, std::chrono::milliseconds maxWait) {
  return run(
      [&]() -> Outcome {
        // Checked under the lock: a write that began before the exit completes, none starts after.
        if (ProcessExit::hasBegun()) return Outcome{SQLITE_ABORT, Status::failed};
        return operation();
      },
      maxWait);
}

SQLiteItemStore::Outcome SQLiteItemStore::step(Statement which, std::string_view service,
                                               std::string_view account, const Data* value,
                                               Data* out) {
  sqlite3_stmt* statement = statements_[which];
  int rc = bindText(statement, 1, service);
  if (rc == SQLITE_OK) rc = bindText(statement, 2, account);
  if (rc == SQLITE_OK && value != nullptr) rc = bindBlob(statement, 3, *value);
  if (rc != SQLITE_OK) {
    // Stepping now would run with a parameter left NULL and report a wrong outcome.
    sqlite3_clear_bindings(statement);
    return Outcome{rc, Status::failed};
  }
  rc = sqlite3_step(statement);
  Outcome outcome{rc, Status::failed};
  switch (which) {
    case SELECT:
      if (rc == SQLITE_ROW) {
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        try {
          if (out != nullptr) out->assign(blob, blob + size);
          outcome = {SQLITE_OK, Status::ok};
        } catch (...) {
          // No memory for the value: the statement must still be reset below, or it would keep
          // its read transaction open.
          outcome = {SQLITE_NOMEM, Status::failed};
        }
      } else if (rc == SQLITE_DONE) {
        outcome.status = Status::notFound;
      }
      break;
    case INSERT:
      if (rc == SQLITE_DONE) outcome.status = Status::ok;
      if ((rc & 0xff) == SQLITE_CONSTRAINT) outcome.status = Status::duplicate;
      break;
    case REPLACE:
      if (rc == SQLITE_DONE) outcome.status = Status::ok;
      break;
    case DELETE:
      if (rc == SQLITE_DONE) outcome.status = sqlite3_changes(db_) > 0 ? Status::ok : Status::notFound;
      break;
    case STATEMENT_COUNT:
      break;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return outcome;
}

bool SQLiteItemStore::holdsNothingYet() {
  std::lock_guard lock(mutex_);
  struct stat info {};
  return db_ == nullptr && ::lstat(path_.c_str(), &info) != 0 && errno == ENOENT;
}

SQLiteItemStore::Status SQLiteItemStore::read(std::string_view service, std::string_view account,
                                              Data& out) {
  if (holdsNothingYet()) return Status::notFound;
  return run([&] { return step(SELECT, service, account, nullptr, &out); });
}

SQLiteItemStore::Status SQLiteItemStore::insert(std::string_view service, std::string_view account,
                                                const Data& value) {
  return runWrite([&] { return step(INSERT, service, account, &value, nullptr); });
}

SQLiteItemStore::Status SQLiteItemStore::replace(std::string_view service,
                                                 std::string_view account, const Data& value) {
  return runWrite([&] { return step(REPLACE, service, account, &value, nullptr); });
}

SQLiteItemStore::Status SQLiteItemStore::remove(std::string_view service, std::string_view account) {
  if (holdsNothingYet()) return Status::notFound;
  return runWrite([&] { return step(DELETE, service, account, nullptr, nullptr); });
}

SQLiteItemStore::Outcome SQLiteItemStore::transaction(std::string_view service,
                                                      std::string_view account,
                                                      const Updater& updater) {
  try {
    return transactionSteps(service, account, updater);
  } catch (...) {  // the updater, or an allocation: nothing is written
    rollbackIfOpen(db_);
    return Outcome{SQLITE_OK, Status::failed};
  }
}

SQLiteItemStore::Outcome SQLiteItemStore::transactionSteps(std::string_view service,
                                                           std::string_view account,
                                                           const Updater& updater) {
  // IMMEDIATE takes the write lock before the read, so that the read is the state the write
  // replaces, across connections and processes.
  int rc = exec(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return Outcome{rc, Status::failed};
  auto rollback = [&](Outcome outcome) {
    rollbackIfOpen(db_);
    return outcome;
  };

  Data current;
  Outcome read = step(SELECT, service, account, nullptr, &current);
  if (read.status == Status::failed) return rollback(read);
  std::optional<Data> bytes;
  if (read.status == Status::ok) bytes = std::move(current);

  if (!updater(bytes)) return rollback(Outcome{SQLITE_OK, Status::ok});

  Outcome outcome = bytes ? step(REPLACE, service, account, &*bytes, nullptr)
                          : step(DELETE, service, account, nullptr, nullptr);
  if (outcome.status != Status::ok && outcome.status != Status::notFound) return rollback(outcome);
  rc = exec(db_, "COMMIT");
  if (rc != SQLITE_OK) return rollback(Outcome{rc, Status::failed});
  return outcome;
}

SQLiteItemStore::Status SQLiteItemStore::update(std::string_view service, std::string_view account,
                                                const Updater& updater,
                                                std::chrono::milliseconds maxWait) {
  return runWrite([&] { return transaction(service, account, updater); }, maxWait);
}

SQLiteItemStore::Status SQLiteItemStore::checkpoint() {
  return runWrite([&] {
    int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return Outcome{rc, rc == SQLITE_OK ? Status::ok : Status::failed};
  });
}

}  // namespace pelto::platform
