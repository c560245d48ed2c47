// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TemporaryDataDirectory.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Keychain.hpp"

using pelto::platform::Data;
using pelto::platform::Keychain;
using pelto::platform::KeychainQuery;
using pelto::platform::UserDefaults;
using pelto::platform::Value;

TEST(Keychain, AnswersWithTheUsualStatusCodes) {
  // The keychain file lives in the current data directory, which this temporary directory points
  // at for the test.
  pelto::test::TemporaryDataDirectory directory;
  KeychainQuery query{"Pelto", "PELTO_PUSH_TOKEN"};
  Data out;
  // On an empty store, copy and delete both answer -25300 (no item). Adding a key that already
  // exists answers -25299, and 0 means success.
  EXPECT_EQ(Keychain::copyMatching(query, out), -25300);
  EXPECT_EQ(Keychain::deleteItem(query), -25300);
  EXPECT_EQ(Keychain::add(query, Data{1}), 0);
  EXPECT_EQ(Keychain::add(query, Data{2}), -25299);
  // deleteThenAdd replaces an existing item, succeeding where a plain add of the same key just
  // failed.
  EXPECT_EQ(Keychain::deleteThenAdd(query, Data{3}), 0);
  EXPECT_EQ(Keychain::copyMatching(query, out), 0);
  EXPECT_EQ(out, Data{3});
  EXPECT_EQ(Keychain::deleteItem(query), 0);
  EXPECT_EQ(Keychain::copyMatching(query, out), -25300);

  struct stat info {};
  ASSERT_EQ(::stat((directory.path() / Keychain::FILE_NAME).c_str(), &info), 0);
  // The file must be readable and writable by its owner only, with no other mode bits set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(Keychain, FollowsTheDataDirectory) {
  KeychainQuery query{"Pelto", "k"};
  Data out;
  pelto::test::TemporaryDataDirectory first;
  ASSERT_EQ(Keychain::add(query, Data{1}), 0);
  {
    // The keychain looks up the data directory on each call. A value stored under first is not
    // visible while second is the data directory.
    pelto::test::TemporaryDataDirectory second;
    EXPECT_EQ(Keychain::copyMatching(query, out), -25300);
    ASSERT_EQ(Keychain::add(query, Data{2}), 0);
    EXPECT_TRUE(std::filesystem::exists(second.path() / Keychain::FILE_NAME));
  }
  // The data directory is set back to first explicitly before reading, and the value stored there
  // is still found.
  pelto::platform::ApplicationDirectories::setDataDirectory(first.path());
  ASSERT_EQ(Keychain::copyMatching(query, out), 0);
  EXPECT_EQ(out, Data{1});
}

TEST(Keychain, ReportsAnIOErrorWhenNoDirectoryCanBeMade) {
  // No directory can be created under this path, so add and copy report IO_ERROR rather than a
  // not-found status.
  pelto::platform::ApplicationDirectories::setDataDirectory("/proc/self/no/such/dir");
  Data out;
  EXPECT_EQ(Keychain::add({"s", "a"}, Data{1}), Keychain::IO_ERROR);
  EXPECT_EQ(Keychain::copyMatching({"s", "a"}, out), Keychain::IO_ERROR);
  // Resets the data directory to the empty path so later tests do not inherit the unusable one.
  pelto::platform::ApplicationDirectories::setDataDirectory({});
}

TEST(UserDefaults, StoresPropertyListValues) {
  pelto::test::TemporaryDataDirectory directory;
  auto defaults = UserDefaults::standard();
  // The value mixes arrays, strings, integers, reals, a date and raw bytes. All must come back
  // equal to what was stored.
  Value value(Value::Dictionary{{"list", Value::Array{1, "two", 3.0}},
                                {"when", pelto::platform::dateFromMillisecondsSince1970(7500)},
                                {"raw", Data{0, 1}}});
  EXPECT_FALSE(defaults->object("k"));
  ASSERT_TRUE(defaults->set(value, "k"));
  EXPECT_EQ(defaults->object("k"), value);
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_TRUE(defaults->removeObject("k"));
  EXPECT_TRUE(defaults->removeObject("k"));  // absent afterwards either way
  EXPECT_FALSE(defaults->object("k"));
  // The defaults file is written into the current data directory.
  EXPECT_TRUE(std::filesystem::exists(directory.path() / UserDefaults::FILE_NAME));
}

TEST(UserDefaults, ReadsFlagsAndIntegers) {
  pelto::test::TemporaryDataDirectory directory;
  auto defaults = UserDefaults::standard();
  EXPECT_FALSE(defaults->boolForKey("hasRunBefore"));
  defaults->set(true, "hasRunBefore");
  EXPECT_TRUE(defaults->boolForKey("hasRunBefore"));
  defaults->set(3, "PeltoRegisterPushStatus");
  EXPECT_EQ(defaults->integerForKey("PeltoRegisterPushStatus"), 3);
  // A stored integer 3 reads as true. A stored string "yes" reads as false for boolForKey and as 0
  // for integerForKey.
  EXPECT_TRUE(defaults->boolForKey("PeltoRegisterPushStatus"));
  defaults->set("yes", "text");
  EXPECT_FALSE(defaults->boolForKey("text"));
  EXPECT_EQ(defaults->integerForKey("text"), 0);
}

// Absent (false) and unreadable (no value) differ: a file that cannot be opened is no evidence
// of a reinstall.
TEST(UserDefaults, ReadableBoolForKeyTellsAnAbsentKeyFromAStoreThatCannotBeRead) {
  pelto::test::TemporaryDataDirectory directory;
  auto defaults = UserDefaults::standard();
  // An absent key and a stored 0 both read as false. Only a store that cannot be opened gives
  // nullopt.
  EXPECT_EQ(defaults->readableBoolForKey("hasRunBefore"), false);
  ASSERT_TRUE(defaults->set(true, "hasRunBefore"));
  EXPECT_EQ(defaults->readableBoolForKey("hasRunBefore"), true);
  ASSERT_TRUE(defaults->set(0, "zero"));
  EXPECT_EQ(defaults->readableBoolForKey("zero"), false);

  // A name that is no regular file (here a symbolic link, never followed) cannot be opened.
  const auto link = directory.path() / "linked.sqlite";
  std::filesystem::create_symlink(directory.path() / UserDefaults::FILE_NAME, link);
  // UserDefaults can also be built over an explicit path instead of the data directory.
  UserDefaults unreadable(link);
  EXPECT_EQ(unreadable.readableBoolForKey("hasRunBefore"), std::nullopt);
  // boolForKey folds the unreadable case into false, so only readableBoolForKey can tell it apart.
  EXPECT_FALSE(unreadable.boolForKey("hasRunBefore"));
}

TEST(UserDefaults, StandardFollowsTheDataDirectoryAndSurvivesAReinstallOfDefaultsOnly) {
  // The object is taken before any temporary directory exists, yet it follows whichever data
  // directory is current at each call.
  auto defaults = UserDefaults::standard();
  pelto::test::TemporaryDataDirectory first;
  ASSERT_TRUE(defaults->set("a", "k"));
  {
    pelto::test::TemporaryDataDirectory second;
    EXPECT_FALSE(UserDefaults::standard()->object("k"));
  }
  pelto::platform::ApplicationDirectories::setDataDirectory(first.path());
  EXPECT_EQ(defaults->object("k"), Value("a"));
  // Deleting the defaults file (what a reinstall does) empties the defaults at once.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // Removes the file together with its "-wal" and "-shm" companions.
    std::filesystem::remove(first.path() / (std::string(UserDefaults::FILE_NAME) + suffix));
  }
  // The same object sees the loss at once. No value is served from memory after its file is gone.
  EXPECT_FALSE(defaults->object("k"));
}

TEST(UserDefaults, TwoObjectsOverOneFileAgree) {
  pelto::test::TemporaryDataDirectory directory;
  auto path = directory.path() / "shared.sqlite";
  // Two objects over one path see each other's writes and removals straight away.
  UserDefaults one(path);
  UserDefaults two(path);
  ASSERT_TRUE(one.set(1, "k"));
  EXPECT_EQ(two.object("k"), Value(1));
  ASSERT_TRUE(two.removeObject("k"));
  EXPECT_FALSE(one.object("k"));
}
