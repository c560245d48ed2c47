// SPDX-License-Identifier: MIT
// The host's consent switch and the erasure of local data, against a pelto-service child, each
// instance over a data directory of its own; what stays on disk is read back from the SQLite files.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "facade/PeltoInternals.hpp"
#include "tracking/AppObserver.hpp"
#include "model/PeltoCredential.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoOptions.hpp"
#include "pelto/platform/Notification.hpp"
#include "pelto/platform/NotificationCenter.hpp"
#include "platform/Keychain.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/UserDefaults.hpp"
#include "store/PersistentEventStorage.hpp"
#include "support/InMemoryLocalStorage.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ScopedTestHarness.hpp"
#include "support/ServiceProcess.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

/// "service/account" of every row of a store file, read with SQLite itself; none when the file
/// was never made (no keychain file for user-defaults storage).
std::vector<std::string> rowsOf(const std::filesystem::path& file) {
  std::vector<std::string> rows;
  if (!std::filesystem::exists(file)) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT service, account FROM items", -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot read " << file << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + "/" +
                     reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

bool contains(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

std::vector<std::string> uuidsOf(const std::vector<Event>& events) {
  std::vector<std::string> uuids;
  for (const auto& event : events) uuids.push_back(event.uuid());
  return uuids;
}

class PeltoConsentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.started()) << service.startError(); }

  void TearDown() override {
    if (current) {
      EXPECT_TRUE(current->flush(30s));
    }
    current.reset();
    Pelto::setShared(nullptr);
  }

  /// A new instance over the test's data directory (a restart when one ran there before).
  std::shared_ptr<Pelto> start(PeltoStorageEnum storage = PeltoStorageEnum::KEYCHAIN) {
    if (current) {
      EXPECT_TRUE(current->flush(30s));
    }
    current.reset();
    PeltoOptions options;
    options.appId = "app";
    options.trackedEventTypes = {TrackedEventType::launch, TrackedEventType::clickthru};
    options.storageType = storage;
    options.apiUrl = service.baseURL();
    options.dataDirectory = directory();
    options.consoleLogLevel = PeltoOptions::ConsoleLogLevel::off;
    EXPECT_EQ(Pelto::configure(options), std::nullopt);
    current = Pelto::shared();
    current->setDelegate(delegate);
    return current;
  }

  void registerDevice() {
    const auto before = delegate->calls().size();
    current->registerDevice();
    ASSERT_TRUE(delegate->waitForCalls(before + 1));
    ASSERT_TRUE(current->isDeviceRegistered());
  }

  std::filesystem::path directory() const { return data.path() / folder; }
  std::vector<std::string> keychainRows() const { return rowsOf(directory() / platform::Keychain::FILE_NAME); }
  std::vector<std::string> defaultsRows() const { return rowsOf(directory() / platform::UserDefaults::FILE_NAME); }

  std::vector<Event> stored() const { return PeltoInternals::eventStorage(*current)->storedEvents(); }
  std::vector<std::string> sentUUIDs() {
    std::vector<std::string> uuids;
    for (const auto& event : service.events().value_or(json::array())) uuids.push_back(event.at("event").at("uuid"));
    return uuids;
  }

  TemporaryDataDirectory data;
  ServiceProcess service;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Pelto> current;
  std::string folder = "host";  // a case of a table takes a folder of its own
};

TEST_F(PeltoConsentTest, WhileTrackingIsOffNothingIsMadeOrSentAndTheBacklogGoesWhenItIsBackOn) {
  ScopedTestHarness production(false);  // the facade tracks activations only outside a test runner
  auto pelto = start();
  EXPECT_TRUE(pelto->isTrackingEnabled()) << "on until the host turns it off";

  // A launch queued behind a slow registration, then tracking is turned off before it can start:
  // it stays stored instead of leaving.
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"method", "POST"}, {"path", "/devices$"}, {"delay_ms", 1500}}));
  pelto->registerDevice();
  const Event queued(TrackedEventType::launch, json::object());
  PeltoInternals::track(*pelto, {queued}, nullptr);
  ASSERT_TRUE(pelto->setTrackingEnabled(false));
  ASSERT_TRUE(pelto->flush(30s));
  ASSERT_TRUE(pelto->isDeviceRegistered());
  EXPECT_FALSE(pelto->isTrackingEnabled());

  // Events left from before (a second launch and a clickthru) wait beside it.
  auto backlog = stored();
  ASSERT_EQ(uuidsOf(backlog), std::vector<std::string>{queued.uuid()});
  backlog.emplace_back(TrackedEventType::launch, json::object());
  backlog.emplace_back(TrackedEventType::clickthru, json{{"message_uid", "old"}});
  PeltoInternals::eventStorage(*pelto)->setStoredEvents(backlog);

  // Activations of both kinds, a tap, and the internal track path: none makes, stores or sends.
  pelto->receivedPush({{"message_uid", "tapped-while-off"}});
  pelto->applicationDidBecomeActive();
  platform::NotificationCenter::defaultCenter().post(platform::applicationDidBecomeActiveNotification);
  PeltoInternals::track(*pelto, {Event(TrackedEventType::launch, json::object())}, nullptr);
  PeltoInternals::trackBacklog(*pelto, TrackedEventType::launch);
  ASSERT_TRUE(pelto->flush(30s));
  EXPECT_EQ(uuidsOf(stored()), uuidsOf(backlog));
  EXPECT_TRUE(sentUUIDs().empty());
  EXPECT_FALSE(PeltoInternals::appObserver(*pelto).lastNotification()) << "the tap is consumed, never reported";

  // Back on: the backlog of both types leaves at once, oldest first, and leaves the queue.
  ASSERT_TRUE(pelto->setTrackingEnabled(true));
  ASSERT_TRUE(pelto->flush(30s));
  EXPECT_EQ(sentUUIDs(), (std::vector<std::string>{backlog[0].uuid(), backlog[1].uuid(), backlog[2].uuid()}));
  EXPECT_TRUE(stored().empty());

  // And activations track again, without the clickthru of the tap made while off.
  pelto->applicationDidBecomeActive();
  ASSERT_TRUE(pelto->flush(30s));
  const auto events = *service.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].at("x_event_type"), "launch");
}

TEST_F(PeltoConsentTest, TheSwitchSurvivesARestartAndStaysInItsOwnDataDirectory) {
  auto pelto = start();
  ASSERT_TRUE(pelto->setTrackingEnabled(false));
  EXPECT_TRUE(contains(defaultsRows(), std::string("standard/") + Pelto::TRACKING_ENABLED_KEY));

  pelto.reset();
  EXPECT_FALSE(start()->isTrackingEnabled()) << "a restart over the same directory keeps it off";
  // The process's standard store and other directories are not touched.
  EXPECT_FALSE(platform::UserDefaults::standard()->object(Pelto::TRACKING_ENABLED_KEY));

  ASSERT_TRUE(current->setTrackingEnabled(true));
  EXPECT_TRUE(start()->isTrackingEnabled());
}

struct ResetCase {
  const char* name;
  PeltoStorageEnum storage;
};

TEST_F(PeltoConsentTest, ResetLeavesNoRowOfTheLibraryAndTheNextStartIsAFirstInstall) {
  ScopedTestHarness production(false);
  const ResetCase cases[] = {{"keychain", PeltoStorageEnum::KEYCHAIN},
                             {"user defaults", PeltoStorageEnum::USERDEFAULTS}};
  for (const auto& [name, storage] : cases) {
    SCOPED_TRACE(name);
    folder = name;
    auto pelto = start(storage);
    pelto->applicationDidBecomeActive();  // stored: no credential yet
    pelto->setPushTokenFromData({0x01, 0x02});
    registerDevice();
    pelto->registerPush();
    ASSERT_TRUE(pelto->flush(30s));
    ASSERT_TRUE(pelto->isDevicePushRegistered());
    ASSERT_TRUE(pelto->setTrackingEnabled(false));
    pelto->applicationDidBecomeActive();  // nothing while off
    pelto->receivedPush({{"message_uid", "m"}});
    ASSERT_TRUE(pelto->setTrackingEnabled(true));  // the stored launch leaves...
    ASSERT_TRUE(pelto->flush(30s));
    ASSERT_TRUE(pelto->setTrackingEnabled(false));
    PeltoInternals::eventStorage(*pelto)->setStoredEvents({Event(TrackedEventType::launch, json::object())});
    pelto->getInboxMessages();  // still queued when the reset is called

    // Everything there is to erase is on disk now.
    auto rows = keychainRows();
    const auto flagRows = defaultsRows();
    rows.insert(rows.end(), flagRows.begin(), flagRows.end());
    const std::string holder = storage == PeltoStorageEnum::KEYCHAIN ? "Pelto/" : "standard/";
    for (const auto* key : {"PELTO_CURRENT_CREDENTIAL", "PELTO_ALL_CREDENTIALS", "PELTO_PUSH_TOKEN", "PELTO_EVENTS"}) {
      EXPECT_TRUE(contains(rows, holder + key)) << key;
    }
    for (const auto* key : {Pelto::REGISTER_PUSH_STATUS, Pelto::HAS_RUN_BEFORE_KEY, Pelto::TRACKING_ENABLED_KEY}) {
      EXPECT_TRUE(contains(rows, std::string("standard/") + key)) << key;
    }

    EXPECT_TRUE(pelto->resetLocalData());
    EXPECT_EQ(delegate->calls().back().callback, "didGetInboxMessages") << "queued work finished first";
    EXPECT_EQ(keychainRows(), std::vector<std::string>{});
    EXPECT_EQ(defaultsRows(), std::vector<std::string>{});
    EXPECT_FALSE(pelto->isDeviceRegistered());
    EXPECT_FALSE(pelto->pushToken());
    EXPECT_FALSE(pelto->isDevicePushRegistered());
    EXPECT_TRUE(pelto->isTrackingEnabled());
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(PeltoInternals::appObserver(*pelto).lastNotification());

    // The first-run rule applies again: a credential stored now is dropped by the next start.
    PeltoInternals::credentialManager(*pelto)->setCurrentCredential(PeltoCredential("later", "token"));
    pelto.reset();
    auto next = start(storage);
    EXPECT_FALSE(next->isDeviceRegistered());
    EXPECT_TRUE(contains(defaultsRows(), std::string("standard/") + Pelto::HAS_RUN_BEFORE_KEY));
    EXPECT_TRUE(next->isTrackingEnabled());
  }
}

TEST_F(PeltoConsentTest, ResetWaitsForACommandStillRunningOrSaysItDidNotInTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    bool complete;
  };
  const Case cases[] = {{"in time", 30s, true}, {"too short a wait", 50ms, false}};
  for (const auto& [name, timeout, complete] : cases) {
    SCOPED_TRACE(name);
    folder = name;
    auto pelto = start();
    ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"method", "POST"}, {"path", "/devices$"}, {"delay_ms", 1000}}));
    pelto->registerDevice();
    EXPECT_EQ(pelto->resetLocalData(timeout), complete);
    ASSERT_TRUE(pelto->flush(30s));
    // Waited for: the registration's credential was erased with the rest. Not waited for: the
    // registration stored it after the erasure, which the result warned of.
    EXPECT_EQ(pelto->isDeviceRegistered(), !complete);
    ASSERT_TRUE(service.clearFaults());
  }
}

TEST_F(PeltoConsentTest, ResetReportsAStoreItCouldNotWriteAndStillErasesTheRest) {
  auto storage = std::make_shared<InMemoryLocalStorage>();
  auto pelto = PeltoInternals::create("app", nullptr, storage, {}, "", nullptr);
  pelto->setPushToken("TOKEN");
  ASSERT_TRUE(platform::UserDefaults::standard()->boolForKey(Pelto::HAS_RUN_BEFORE_KEY));

  storage->rejectWrites = true;
  EXPECT_FALSE(pelto->resetLocalData());
  EXPECT_EQ(pelto->pushToken(), "TOKEN");
  EXPECT_FALSE(platform::UserDefaults::standard()->object(Pelto::HAS_RUN_BEFORE_KEY)) << "the flags went all the same";

  storage->rejectWrites = false;
  EXPECT_TRUE(pelto->resetLocalData()) << "a second call finishes the job";
  EXPECT_FALSE(pelto->pushToken());
}

}  // namespace
}  // namespace pelto::test
