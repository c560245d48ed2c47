// SPDX-License-Identifier: MIT
// A data directory that takes no writes, against a pelto-service child: a full disk (this
// process under a file-size limit of 0 bytes), a directory that turns read-only before the host
// configures again, and user defaults that cannot be opened. A write that cannot be made is
// reported as not stored, never as success; what was stored before reads back whole; commands go
// on reporting; once writes are possible again the next one lands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "facade/PeltoInternals.hpp"
#include "model/PeltoCredential.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoOptions.hpp"
#include "platform/OperationQueue.hpp"
#include "store/CredentialManager.hpp"
#include "store/PersistentEventStorage.hpp"
#include "support/CapturingSystemLog.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ServiceProcess.hpp"
#include "support/Signal.hpp"
#include "support/StoreIntegrity.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kNoError = -1;  // RecordingDelegate's error for "no error"
constexpr int kOther = 1;     // PeltoError::other

/// True when a file can be created and written in `directory` right now.
bool canWriteIn(const std::filesystem::path& directory) {
  const auto probe = directory / "write-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, "x", 1) == 1;
  ::close(fd);
  ::unlink(probe.c_str());
  return written;
}

/// Holds this whole process to files of at most 0 bytes, as a full disk would: every write to
/// a regular file fails (EFBIG, with SIGXFSZ ignored rather than ending the process), while
/// pipes and sockets still work. Works unprivileged and as root. The limit and the signal's
/// disposition are restored on destruction. Standard output redirected to a file would lose what
/// is printed meanwhile; under ctest it is a pipe.
class FullDisk {
 public:
  FullDisk() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &previousAction_);
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) return;
    rlimit full = previous_;
    full.rlim_cur = 0;
    limited_ = ::setrlimit(RLIMIT_FSIZE, &full) == 0;
  }
  ~FullDisk() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::sigaction(SIGXFSZ, &previousAction_, nullptr);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool limited() const noexcept { return limited_; }

 private:
  rlimit previous_{};
  struct sigaction previousAction_ {};
  bool limited_ = false;
};

/// Makes `directory` read-only until destroyed: a read-only bind mount of it over itself when
/// this process may mount (root with CAP_SYS_ADMIN: permission bits do not stop root), its
/// permission bits otherwise. `why()` says what failed when neither works.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(std::filesystem::path directory) : directory_(std::move(directory)) {
    if (::geteuid() == 0) {
      mountReadOnly();
    } else {
      removeWritePermission();
    }
    if (why_.empty() && canWriteIn(directory_)) why_ = "the directory still takes writes";
  }
  ~ReadOnlyDirectory() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
    for (const auto& [path, mode] : modes_) ::chmod(path.c_str(), mode);
  }
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

  bool readOnly() const noexcept { return why_.empty(); }
  const std::string& why() const noexcept { return why_; }

 private:
  void mountReadOnly() {
    if (::mount(directory_.c_str(), directory_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("cannot bind-mount the data directory: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, directory_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why_ = std::string("cannot remount the data directory read-only: ") + std::strerror(errno);
    }
  }

  void removeWritePermission() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) keep(entry.path(), 0400);
    keep(directory_, 0500);
  }

  void keep(const std::filesystem::path& path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    modes_.emplace_back(path, info.st_mode & 07777);
    ::chmod(path.c_str(), mode);
  }

  std::filesystem::path directory_;
  bool mounted_ = false;
  std::vector<std::pair<std::filesystem::path, mode_t>> modes_;
  std::string why_;
};

class UnwritableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.started()) << service.startError(); }

  void TearDown() override {
    release();
    EXPECT_EQ(integrityOf(data.path() / "keychain.sqlite"), "ok");
    EXPECT_EQ(integrityOf(data.path() / "defaults.sqlite"), "ok");
  }

  /// A host configured over the test's data directory, with a delegate of its own.
  void configure() {
    PeltoOptions options;
    options.appId = "app";
    options.trackedEventTypes = {TrackedEventType::launch};
    options.apiUrl = service.baseURL();
    options.dataDirectory = data.path();
    options.consoleLogLevel = PeltoOptions::ConsoleLogLevel::off;
    ASSERT_EQ(Pelto::configure(options), std::nullopt);
    pelto = Pelto::shared();
    delegate = std::make_shared<RecordingDelegate>();
    pelto->setDelegate(delegate);
  }

  /// Waits for the instance's commands, then lets it go (its stores close with it).
  void release() {
    if (!pelto) return;
    EXPECT_TRUE(pelto->flush(kPatience));
    pelto.reset();
    Pelto::setShared(nullptr);
  }

  /// Runs one command and gives the delegate call it caused (bounded: no hang).
  template <class Command>
  DelegateCall outcomeOf(Command&& command) {
    const auto before = delegate->calls().size();
    command();
    EXPECT_TRUE(delegate->waitForCalls(before + 1)) << "no outcome within " << kPatience.count() << " s";
    const auto calls = delegate->calls();
    return calls.size() > before ? calls[before] : DelegateCall{"none", std::nullopt, -2, ""};
  }

  /// Tracks one launch; gives its uuid and the description of the outcome ("" for success).
  std::pair<std::string, std::string> trackLaunch() {
    const Event launch(TrackedEventType::launch, json::object());
    Watched<std::optional<std::string>> outcome;
    PeltoInternals::track(*pelto, {launch}, [&outcome](const PeltoResult<std::vector<Event>>& result) {
      outcome.update([&](auto& slot) { slot = result.isSuccess() ? "" : result.error().description(); });
    });
    EXPECT_TRUE(outcome.waitFor([](const auto& slot) { return slot.has_value(); }));
    return {launch.uuid(), outcome.get().value_or("no outcome")};
  }

  std::vector<std::string> queuedUuids() {
    std::vector<std::string> uuids;
    for (const auto& event : PeltoInternals::eventStorage(*pelto)->storedEvents()) uuids.push_back(event.uuid());
    return uuids;
  }

  std::vector<std::string> receivedUuids() {
    std::vector<std::string> uuids;
    for (const auto& entry : service.events().value_or(json::array())) {
      uuids.push_back(entry.at("event").at("uuid").get<std::string>());
    }
    return uuids;
  }

  /// A registered device with a push token, registered for push, and one launch the service
  /// refused, still queued. Gives the stored credential.
  PeltoCredential storeEverything(std::string& queued) {
    const auto registered = outcomeOf([&] { pelto->registerDevice(); });
    EXPECT_EQ(registered.error, kNoError);
    pelto->setPushToken("feedface");
    EXPECT_EQ(outcomeOf([&] { pelto->registerPush(); }).error, kNoError);
    EXPECT_TRUE(service.addFault({{"status", 400}, {"path", "/events$"}}));
    const auto [uuid, outcome] = trackLaunch();
    EXPECT_NE(outcome, "");
    queued = uuid;
    EXPECT_EQ(queuedUuids(), std::vector<std::string>{queued});
    const auto credential = PeltoInternals::credentialManager(*pelto)->currentCredential();
    EXPECT_TRUE(credential);
    return credential.value_or(PeltoCredential("", ""));
  }

  ServiceProcess service;
  TemporaryDataDirectory data;
  std::shared_ptr<Pelto> pelto;
  std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(UnwritableStoreTest, AFullDiskFailsEveryWriteAndSparesWhatIsStored) {
  ASSERT_NO_FATAL_FAILURE(configure());
  std::string firstLaunch;
  const auto credential = storeEverything(firstLaunch);
  std::string secondLaunch;
  {
    FullDisk full;
    if (!full.limited() || canWriteIn(data.path())) {
      GTEST_SKIP() << "cannot hold this process to a file-size limit here";
    }
    {
      CapturingSystemLog log;
      pelto->setPushToken("cafe");
      EXPECT_EQ(pelto->pushToken(), "feedface") << "a token that was not stored is not read back";
      EXPECT_EQ(log.messages(), std::vector<std::string>{"PeltoPush: the push token could not be stored"});
    }

    // The service withdrew the token; the flag that says so could not be written.
    EXPECT_EQ(outcomeOf([&] { pelto->unregisterPush(); }).error, kOther);
    EXPECT_TRUE(pelto->isDevicePushRegistered());
    // Registering again stores the credential again: that write fails too, and says so.
    EXPECT_EQ(outcomeOf([&] { pelto->registerDevice(); }).error, kOther);
    // Reads go on working.
    EXPECT_EQ(outcomeOf([&] { pelto->getInboxMessages(); }).error, kNoError);

    // The new launch cannot be queued, but it still travels (with the queued one) and the
    // service takes both; the confirmation cannot be written either, so the store still holds
    // the first launch.
    std::string outcome;
    std::tie(secondLaunch, outcome) = trackLaunch();
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(queuedUuids(), std::vector<std::string>{firstLaunch});
    EXPECT_FALSE(PeltoInternals::eventStorage(*pelto)->flush(100ms)) << "nothing can be written";

    EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->currentCredential(), credential);
  }
  EXPECT_EQ(receivedUuids(), (std::vector<std::string>{firstLaunch, secondLaunch}));

  // Space is back: the next writes land.
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->flush(kPatience));
  EXPECT_TRUE(queuedUuids().empty()) << "the confirmation kept in memory is written";
  pelto->setPushToken("cafe");
  EXPECT_EQ(pelto->pushToken(), "cafe");
  EXPECT_EQ(outcomeOf([&] { pelto->unregisterPush(); }).error, kNoError);
  EXPECT_FALSE(pelto->isDevicePushRegistered());
  const auto [thirdLaunch, outcome] = trackLaunch();
  EXPECT_EQ(outcome, "");
  EXPECT_TRUE(PeltoInternals::eventStorage(*pelto)->flush(kPatience));
  EXPECT_TRUE(queuedUuids().empty());
  EXPECT_EQ(receivedUuids(), (std::vector<std::string>{firstLaunch, secondLaunch, thirdLaunch}));
  EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->currentCredential(), credential);
}

// The host configures again while its data directory is read-only. The keychain file, opened by
// the first configuration and kept open by the process, stays writable (Linux checks an open
// file's access when it is opened); the instance's user defaults are opened anew and can be
// neither read nor written.
TEST_F(UnwritableStoreTest, ADataDirectoryTurnedReadOnlyFailsWritesUntilItIsWritableAgain) {
  ASSERT_NO_FATAL_FAILURE(configure());
  std::string firstLaunch;
  const auto credential = storeEverything(firstLaunch);
  release();
  {
    ReadOnlyDirectory readOnly(data.path());
    if (!readOnly.readOnly()) GTEST_SKIP() << "cannot make the data directory read-only here: " << readOnly.why();
    ASSERT_NO_FATAL_FAILURE(configure());
    // Unreadable defaults are no reinstall: the credential stays.
    EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->currentCredential(), credential);
    EXPECT_EQ(pelto->pushToken(), "feedface");

    // The service takes both requests; the flag that would record them cannot be written.
    EXPECT_EQ(outcomeOf([&] { pelto->unregisterPush(); }).error, kOther);
    EXPECT_EQ(outcomeOf([&] { pelto->registerPush(); }).error, kOther);
    EXPECT_EQ(outcomeOf([&] { pelto->getInboxMessages(); }).error, kNoError);
  }
  // Writable again: what was stored before is all there, and the next write lands.
  EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->currentCredential(), credential);
  EXPECT_TRUE(pelto->isDevicePushRegistered()) << "the flag written before";
  EXPECT_EQ(queuedUuids(), std::vector<std::string>{firstLaunch});
  EXPECT_EQ(outcomeOf([&] { pelto->unregisterPush(); }).error, kNoError);
  EXPECT_FALSE(pelto->isDevicePushRegistered());
}

// A defaults file that cannot be opened (its name is a symbolic link here, which the stores never
// follow; a read-only file or one of another user does the same) is no reinstall either, and needs
// no privileges to arrange.
TEST_F(UnwritableStoreTest, UserDefaultsThatCannotBeOpenedAreNoReinstall) {
  ASSERT_NO_FATAL_FAILURE(configure());
  ASSERT_EQ(outcomeOf([&] { pelto->registerDevice(); }).error, kNoError);
  const auto credential = PeltoInternals::credentialManager(*pelto)->currentCredential();
  ASSERT_TRUE(credential);
  release();

  const std::string name = "defaults.sqlite";
  const auto aside = data.path() / "aside";
  std::filesystem::create_directory(aside);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (std::filesystem::exists(data.path() / (name + suffix))) {
      std::filesystem::rename(data.path() / (name + suffix), aside / (name + suffix));
    }
  }
  std::filesystem::create_symlink(aside / name, data.path() / name);
  {
    CapturingSystemLog log;
    ASSERT_NO_FATAL_FAILURE(configure());
    EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->currentCredential(), credential);
    const auto lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "PeltoPush: the user defaults cannot be read; the first-run rule waits"),
              lines.end());
    release();
  }
  std::filesystem::remove(data.path() / name);
  for (const auto& entry : std::filesystem::directory_iterator(aside)) {
    std::filesystem::rename(entry.path(), data.path() / entry.path().filename());
  }
  // The defaults are back and say the library ran before: still the same device.
  ASSERT_NO_FATAL_FAILURE(configure());
  EXPECT_EQ(PeltoInternals::credentialManager(*pelto)->currentCredential(), credential);
}

}  // namespace
}  // namespace pelto::test
