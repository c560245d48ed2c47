// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/TemporaryDataDirectory.hpp"
#include "platform/SQLiteItemStore.hpp"

using pelto::platform::Data;
using pelto::platform::SQLiteItemStore;
using Status = SQLiteItemStore::Status;

namespace {

// The fixture gives each test its own TemporaryDataDirectory, so no store file or sidecar file
// carries over from one test to the next.
class SQLiteItemStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return directory_.path() / "items.sqlite"; }

  // `std::ios::trunc` makes the file hold exactly `bytes`. Tests use this to plant empty, damaged
  // or foreign files before a store opens them.
  void writeRaw(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  static Data bytes(std::string_view text) { return pelto::platform::dataFromString(text); }

  pelto::test::TemporaryDataDirectory directory_;
};

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits. A failed `stat` returns 0, so a missing file never compares equal to 0600.
std::uint32_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace

// Status contract: a read or remove of an absent key is `notFound`. A second insert on the same
// key is `duplicate` and keeps the first value. `replace` overwrites the stored value.
TEST_F(SQLiteItemStoreTest, ReportsStatusOfEveryOperation) {
  SQLiteItemStore store(file());
  Data out;
  EXPECT_EQ(store.read("s", "a", out), Status::notFound);
  EXPECT_EQ(store.remove("s", "a"), Status::notFound);
  EXPECT_EQ(store.insert("s", "a", bytes("one")), Status::ok);
  EXPECT_EQ(store.insert("s", "a", bytes("two")), Status::duplicate);
  EXPECT_EQ(store.read("s", "a", out), Status::ok);
  EXPECT_EQ(out, bytes("one"));
  EXPECT_EQ(store.replace("s", "a", bytes("three")), Status::ok);
  EXPECT_EQ(store.read("s", "a", out), Status::ok);
  EXPECT_EQ(out, bytes("three"));
  // Identity is service plus account: neither alone matches.
  EXPECT_EQ(store.read("other", "a", out), Status::notFound);
  EXPECT_EQ(store.read("s", "b", out), Status::notFound);
  // An empty account and empty Data are valid. Reading them back gives `ok` with empty output, not
  // `notFound`.
  EXPECT_EQ(store.insert("s", "", Data{}), Status::ok);  // empty account, empty value
  EXPECT_EQ(store.read("s", "", out), Status::ok);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(store.remove("s", "a"), Status::ok);
  EXPECT_EQ(store.read("s", "a", out), Status::notFound);
  EXPECT_EQ(store.checkpoint(), Status::ok);
}

// A first launch reads its flags and clears a credential that is not there: neither may cost
// the creation of a store file (SQLite set-up and syncs) when nothing is written.
TEST_F(SQLiteItemStoreTest, ReadsAndRemovalsCreateNoFileTheFirstWriteDoes) {
  SQLiteItemStore store(file());
  Data out;
  EXPECT_EQ(store.read("s", "a", out), Status::notFound);
  EXPECT_EQ(store.remove("s", "a"), Status::notFound);
  // Neither the `notFound` read nor the remove may create the file. Only the insert after them
  // does.
  EXPECT_FALSE(std::filesystem::exists(file()));
  ASSERT_EQ(store.insert("s", "a", bytes("one")), Status::ok);
  EXPECT_TRUE(std::filesystem::exists(file()));
  // A fresh file's setup skips the syncs; what is written afterwards is read back, also by a
  // second connection that opens the file anew.
  SQLiteItemStore reopened(file());
  ASSERT_EQ(reopened.read("s", "a", out), Status::ok);
  EXPECT_EQ(out, bytes("one"));
  EXPECT_EQ(reopened.remove("s", "a"), Status::ok);
  // The remove made through the second connection must be visible to the first store.
  EXPECT_EQ(store.read("s", "a", out), Status::notFound);
}

// The umask is set to 0 so that a 0600 mode can only come from the store itself, not from the
// process mask. The old mask is restored after the store's scope ends.
TEST_F(SQLiteItemStoreTest, FilesAreOwnerOnlyInAnOwnerOnlyDirectory) {
  ::mode_t old = ::umask(0);
  {
    SQLiteItemStore store(file());
    EXPECT_EQ(store.insert("s", "a", bytes("secret")), Status::ok);
    EXPECT_EQ(modeOf(file()), 0600u);
    // SQLite's WAL and shared-memory sidecar files must be owner-only too, since they can hold the
    // same data.
    EXPECT_EQ(modeOf(file().string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(file().string() + "-shm"), 0600u);
  }
  ::umask(old);
  // The store's directory is expected to end up as 0700.
  EXPECT_EQ(modeOf(directory_.path()), 0700u);
}

// A preexisting 0644 file must be tightened to 0600 by the first write.
TEST_F(SQLiteItemStoreTest, TightensTheModeOfAnExistingFile) {
  std::filesystem::create_directories(directory_.path());
  writeRaw(file(), "");
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  SQLiteItemStore store(file());
  EXPECT_EQ(store.insert("s", "a", bytes("x")), Status::ok);
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(SQLiteItemStoreTest, NeverWritesToAFileAnotherUserOwns) {
  // Planting a file needs the right to give it away; only a root test run has it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a file owned by another user";
  std::filesystem::create_directories(directory_.path());
  writeRaw(file(), "");
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  // This hands the planted file to another user's ids, which is why the test is skipped without
  // root.
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  SQLiteItemStore store(file());
  // The store reports `failed`. The checks after it show that it neither wrote any bytes nor
  // changed the 0644 mode.
  EXPECT_EQ(store.insert("s", "a", bytes("secret")), Status::failed);
  EXPECT_EQ(std::filesystem::file_size(file()), 0u);
  EXPECT_EQ(modeOf(file()), 0644u);
}

// Two store objects over one file act as two connections. Each must see the other's insert,
// replace and remove at once.
TEST_F(SQLiteItemStoreTest, TwoStoresOverOneFileSeeEachOthersWrites) {
  SQLiteItemStore first(file());
  SQLiteItemStore second(file());
  Data out;
  ASSERT_EQ(first.insert("s", "a", bytes("1")), Status::ok);
  EXPECT_EQ(second.insert("s", "a", bytes("2")), Status::duplicate);
  ASSERT_EQ(second.read("s", "a", out), Status::ok);
  EXPECT_EQ(out, bytes("1"));
  ASSERT_EQ(second.replace("s", "a", bytes("2")), Status::ok);
  ASSERT_EQ(first.read("s", "a", out), Status::ok);
  EXPECT_EQ(out, bytes("2"));
  ASSERT_EQ(first.remove("s", "a"), Status::ok);
  EXPECT_EQ(second.read("s", "a", out), Status::notFound);
}

// Four threads each replace 50 distinct accounts, such as "2-17". Even threads use one store
// object and odd threads the other. All 200 rows must then read back with their own name as value,
// so a lost write or a busy failure shows up.
TEST_F(SQLiteItemStoreTest, ConcurrentWritersFromManyThreadsLoseNothing) {
  SQLiteItemStore shared(file());
  SQLiteItemStore other(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop variable changes before the thread runs.
    threads.emplace_back([&, t] {
      auto& store = t % 2 == 0 ? shared : other;
      for (int i = 0; i < 50; ++i) {
        auto account = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_EQ(store.replace("s", account, bytes(account)), Status::ok);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Data out;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 50; ++i) {
      auto account = std::to_string(t) + "-" + std::to_string(i);
      ASSERT_EQ(shared.read("s", account, out), Status::ok) << account;
      EXPECT_EQ(out, bytes(account));
    }
  }
}

TEST_F(SQLiteItemStoreTest, DamagedFilesReadAsEmptyAndTheNextWriteWorks) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"garbage", std::string(8192, '\x5a')},
      {"header only", "SQLite format 3"},
      {"foreign schema", ""},  // filled in below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so the store file or `.damaged` file left by the
    // previous case cannot hide a result.
    std::filesystem::remove_all(directory_.path());
    std::filesystem::create_directories(directory_.path());
    // The foreign schema case is written through sqlite directly, because it must be a real
    // database rather than raw bytes.
    if (std::string(c.name) == "foreign schema") {
      // A valid database whose table "items" has another shape.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(x INTEGER)", nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    } else {
      writeRaw(file(), c.content);
    }
    SQLiteItemStore store(file());
    Data out;
    EXPECT_EQ(store.read("s", "a", out), Status::notFound);
    EXPECT_EQ(store.insert("s", "a", bytes("fresh")), Status::ok);
    EXPECT_EQ(store.read("s", "a", out), Status::ok);
    EXPECT_EQ(out, bytes("fresh"));
    // After recovery, a `.damaged` file must exist beside the store.
    EXPECT_TRUE(std::filesystem::exists(file().string() + ".damaged"));
  }
}

TEST_F(SQLiteItemStoreTest, TruncatedFileKeepsWhatCanStillBeRead) {
  {
    SQLiteItemStore store(file());
    // Enough rows for several pages, so that truncation cuts the b-tree.
    for (int i = 0; i < 400; ++i) {
      // There are 400 rows of 200 bytes each, each row filled with byte `i`. The cast wraps values
      // above 255, so row 300 is filled with 44.
      ASSERT_EQ(store.replace("s", std::to_string(i), Data(200, static_cast<std::uint8_t>(i))),
                Status::ok);
    }
    // The checkpoint moves WAL content into the main file. Without it, halving the main file might
    // cut nothing.
    ASSERT_EQ(store.checkpoint(), Status::ok);
  }
  auto size = std::filesystem::file_size(file());
  std::filesystem::resize_file(file(), size / 2);
  SQLiteItemStore reopened(file());
  Data out;
  int readable = 0;
  for (int i = 0; i < 400; ++i) {
    auto status = reopened.read("s", std::to_string(i), out);
    // Each row must either read back intact or read as `notFound`. Garbled data or a `failed`
    // status does not pass.
    ASSERT_TRUE(status == Status::ok || status == Status::notFound);
    if (status == Status::ok) {
      EXPECT_EQ(out, Data(200, static_cast<std::uint8_t>(i)));
      ++readable;
    }
  }
  // At least one row must be lost; otherwise the truncation did not reach the b-tree.
  EXPECT_LT(readable, 400);
  EXPECT_EQ(reopened.replace("s", "new", bytes("v")), Status::ok);
  EXPECT_EQ(reopened.read("s", "new", out), Status::ok);
}

TEST_F(SQLiteItemStoreTest, ADeletedFileIsNoticedAndNotResurrected) {
  SQLiteItemStore store(file());
  SQLiteItemStore bystander(file());
  Data out;
  ASSERT_EQ(store.insert("s", "a", bytes("old")), Status::ok);
  ASSERT_EQ(bystander.read("s", "a", out), Status::ok);
  // The main file and both sidecar files are removed while both connections stay open.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file().string() + suffix);
  // The store must notice the deletion and report `notFound` rather than serve the row from its
  // old connection.
  EXPECT_EQ(store.read("s", "a", out), Status::notFound);
  ASSERT_EQ(store.insert("s", "b", bytes("new")), Status::ok);
  // The bystander's old connection must neither see the deleted item nor wreck the new file.
  EXPECT_EQ(bystander.read("s", "a", out), Status::notFound);
  ASSERT_EQ(bystander.read("s", "b", out), Status::ok);
  EXPECT_EQ(out, bytes("new"));
  EXPECT_EQ(store.read("s", "b", out), Status::ok);
}
