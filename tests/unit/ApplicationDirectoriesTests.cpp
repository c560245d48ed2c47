// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "pelto/platform/Bundle.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TemporaryDataDirectory.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "platform/DataDirectoryStore.hpp"

using pelto::platform::ApplicationDirectories;
using pelto::platform::Bundle;
using pelto::test::ScopedEnv;

namespace {

// Both the data directory override and the bundle identifier are process-wide, so each test
// restores them; otherwise a later test would inherit this one's settings.
class ApplicationDirectoriesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ApplicationDirectories::setDataDirectory({});
    Bundle::main().removeInfoEntry(Bundle::kIdentifierKey);
  }
};

}  // namespace

TEST_F(ApplicationDirectoriesTest, FollowsXDGRulesByDefault) {
  // An absolute XDG_DATA_HOME is used as the base, joined with the bundle identifier, or with
  // "PeltoPush" when there is none.
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/xdg/data/PeltoPush");
    Bundle::main().setBundleIdentifier("com.example.app");
    EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/xdg/data/com.example.app");
    // An identifier that is empty, a dot entry or contains a slash is never used as a directory
    // name; the fallback name takes its place.
    for (const char* unusable : {"", ".", "..", "a/b"}) {
      Bundle::main().setBundleIdentifier(unusable);
      EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/xdg/data/PeltoPush") << unusable;
    }
  }
  Bundle::main().removeInfoEntry(Bundle::kIdentifierKey);
  // A null, empty or relative XDG_DATA_HOME is ignored and the base becomes HOME/.local/share.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/home/tester/.local/share/PeltoPush");
  }
}

TEST_F(ApplicationDirectoriesTest, HostSettingWins) {
  Bundle::main().setBundleIdentifier("com.example.app");
  // An explicit directory overrides the XDG rules and the bundle identifier; setting an empty one
  // goes back to the derived path.
  ApplicationDirectories::setDataDirectory("/somewhere/else");
  EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/somewhere/else");
  ApplicationDirectories::setDataDirectory({});
  EXPECT_NE(ApplicationDirectories::dataDirectory(), "/somewhere/else");
}

TEST_F(ApplicationDirectoriesTest, CreatesTheDirectoryOwnerOnly) {
  ::mode_t old = ::umask(0);  // the mode must not depend on the umask
  // Points the process data directory at a fresh temporary path, which is what ensureDataDirectory
  // is expected to return.
  pelto::test::TemporaryDataDirectory directory;
  auto created = ApplicationDirectories::ensureDataDirectory();
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, directory.path());
  struct stat info {};
  ASSERT_EQ(::stat(created->c_str(), &info), 0);
  // With the umask at zero any wider mode would show, so exactly 0700 proves the mode is set
  // explicitly.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(ApplicationDirectories::ensureDataDirectory(), created);  // exists: kept as is
}

TEST_F(ApplicationDirectoriesTest, RefusesADirectoryAnotherUserOwns) {
  // Changing a directory's owner needs root; other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a directory owned by another user";
  pelto::test::TemporaryDataDirectory directory;
  // The process's data directory and an instance's own one are held to the same rule.
  const std::pair<const char*, std::function<bool()>> entries[] = {
      {"process data directory", [] { return ApplicationDirectories::ensureDataDirectory().has_value(); }},
      {"instance data directory",
       [&] { return pelto::platform::ensurePrivateDirectory(directory.path()).has_value(); }},
  };
  for (const auto& [name, ensure] : entries) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ensure());
    // After the directory is handed to another owner, the same call that just succeeded must
    // refuse it.
    ASSERT_EQ(::chown(directory.path().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ensure());
    ASSERT_EQ(::chown(directory.path().c_str(), 0, 0), 0);  // so that it can be cleaned up
  }
}

TEST_F(ApplicationDirectoriesTest, GivesNoDirectoryWhenItCannotBeCreated) {
  // A path under /proc cannot be created, so no directory is given.
  ApplicationDirectories::setDataDirectory("/proc/self/cannot/exist");
  EXPECT_FALSE(ApplicationDirectories::ensureDataDirectory());
}
