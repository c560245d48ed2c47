#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/TemporaryDataDirectory.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"

using pelto::platform::ApplicationDirectories;

namespace {

// Sets an environment variable for one scope and restores the earlier state.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ApplicationDirectoriesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ApplicationDirectories::setDataDirectory({});
    ApplicationDirectories::setApplicationIdentifier("PeltoPush");
  }
};

}  // namespace

TEST_F(ApplicationDirectoriesTest, FollowsXDGRulesByDefault) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/xdg/data/PeltoPush");
    ApplicationDirectories::setApplicationIdentifier("com.example.app");
    EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/xdg/data/com.example.app");
    for (const char* refused : {"", ".", "..", "a/b"}) {
      ApplicationDirectories::setApplicationIdentifier(refused);
      EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/xdg/data/com.example.app") << refused;
    }
  }
  ApplicationDirectories::setApplicationIdentifier("PeltoPush");
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/home/tester/.local/share/PeltoPush");
  }
}

TEST_F(ApplicationDirectoriesTest, HostSettingWinsAndEveryChangeIsCounted) {
  auto before = ApplicationDirectories::generation();
  ApplicationDirectories::setDataDirectory("/somewhere/else");
  EXPECT_EQ(ApplicationDirectories::dataDirectory(), "/somewhere/else");
  EXPECT_GT(ApplicationDirectories::generation(), before);
  ApplicationDirectories::setDataDirectory({});
  EXPECT_NE(ApplicationDirectories::dataDirectory(), "/somewhere/else");
}

TEST_F(ApplicationDirectoriesTest, CreatesTheDirectoryOwnerOnly) {
  ::mode_t old = ::umask(0);  // the mode must not depend on the umask
  pelto::test::TemporaryDataDirectory directory;
  auto created = ApplicationDirectories::ensureDataDirectory();
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, directory.path());
  struct stat info {};
  ASSERT_EQ(::stat(created->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(ApplicationDirectories::ensureDataDirectory(), created);  // exists: kept as is
}

TEST_F(ApplicationDirectoriesTest, GivesNoDirectoryWhenItCannotBeCreated) {
  ApplicationDirectories::setDataDirectory("/proc/self/cannot/exist");
  EXPECT_FALSE(ApplicationDirectories::ensureDataDirectory());
}
