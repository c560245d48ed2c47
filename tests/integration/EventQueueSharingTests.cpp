// SPDX-License-Identifier: MIT
// The event queue shared by several writers over one store: two queue objects in one process
// (a released facade whose operation still runs, and its successor), two processes, and another
// process holding the store's write lock.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/KeychainStorage.hpp"
#include "store/LocalStorageType.hpp"
#include "store/PersistentEventStorage.hpp"
#include "support/ChildProcess.hpp"
#include "support/ServiceProcess.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using namespace std::chrono_literals;

const PeltoResult<NoResult> kSuccess = PeltoResult<NoResult>::success({});

// What the writers report: the store must hold every persisted event whose removal was never
// started, and none whose removal returned.
struct Ledger {
  std::set<std::string> persisted;
  std::set<std::string> confirming;
  std::set<std::string> removed;

  void check(const std::vector<Event>& stored) const {
    std::set<std::string> uuids;
    for (const auto& event : stored) uuids.insert(event.uuid());
    for (const auto& uuid : persisted) {
      if (!confirming.contains(uuid)) {
        EXPECT_TRUE(uuids.contains(uuid)) << uuid << " was lost";
      }
    }
    for (const auto& uuid : removed) EXPECT_FALSE(uuids.contains(uuid)) << uuid << " came back";
  }
};

std::shared_ptr<LocalStorageType> keychain() {
  return std::make_shared<KeychainStorage>(KeychainStorage::DEFAULT_SERVICE);
}

// Two queue objects over one store, each tracking its own type and confirming some batches
// while the other writes.
TEST(EventQueueSharing, TwoQueuesInOneProcessNeitherLoseNorResurrectEvents) {
  TemporaryDataDirectory directory;
  constexpr int kCalls = 151;  // the last call of each writer is not confirmed
  Ledger ledgers[2];
  auto writer = [&](int index, TrackedEventType type) {
    PersistentEventStorage queue(keychain());
    Ledger& ledger = ledgers[index];
    for (int n = 0; n < kCalls; ++n) {
      Event event(type, {{"n", n}});
      queue.tracking({event}, [&](std::vector<Event> batch, PersistentEventStorage::Completion done) {
        if (n % 3 != 2) return;
        for (const auto& sent : batch) ledger.confirming.insert(sent.uuid());
        done(kSuccess);
        for (const auto& sent : batch) ledger.removed.insert(sent.uuid());
      });
      ledger.persisted.insert(event.uuid());
    }
    EXPECT_TRUE(queue.flush());
  };
  std::thread first(writer, 0, TrackedEventType::launch);
  std::thread second(writer, 1, TrackedEventType::clickthru);
  first.join();
  second.join();

  const auto stored = PersistentEventStorage(keychain()).storedEvents();
  ledgers[0].check(stored);
  ledgers[1].check(stored);
  EXPECT_EQ(stored.size(), 2u);
}

// Two tracker processes on one data directory, both confirming batches that hold each other's
// events (both track launches).
TEST(EventQueueSharing, TwoProcessesNeitherLoseNorResurrectEvents) {
  TemporaryDataDirectory directory;
  std::vector<ChildProcess> trackers;
  for (const char* tag : {"a", "b"}) {
    auto child = ChildProcess::start(ChildProcess::toolPath("event_tracker"),
                                     {directory.path().string(), "keychain", tag, "600"});
    ASSERT_TRUE(child);
    trackers.push_back(std::move(*child));
  }
  Ledger ledger;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<bool> open(trackers.size(), true);
  while ((open[0] || open[1]) && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < trackers.size(); ++i) {
      if (!open[i]) continue;
      auto line = trackers[i].readLine(10s);
      if (!line) {
        open[i] = false;
        continue;
      }
      ASSERT_GE(line->size(), 3u) << *line;
      const auto uuid = line->substr(2);
      if ((*line)[0] == 'P') ledger.persisted.insert(uuid);
      if ((*line)[0] == 'B') ledger.confirming.insert(uuid);
      if ((*line)[0] == 'R') ledger.removed.insert(uuid);
    }
  }
  for (auto& tracker : trackers) {
    const int status = tracker.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
  ASSERT_EQ(ledger.persisted.size(), 1200u);
  ledger.check(PersistentEventStorage(keychain()).storedEvents());
}

// Two hosts configured over one data directory track and send at the same time against a live
// service: the store never holds an event twice, and every event either host saw stored reached
// the service once the queue is drained. (Both may send the same oldest events: delivery is at
// least once, so the service may see an event twice.)
TEST(EventQueueSharing, TwoHostsOverOneDataDirectoryLoseNothing) {
  ServiceProcess service;
  ASSERT_TRUE(service.started()) << service.startError();
  TemporaryDataDirectory data;
  const std::string directory = (data.path() / "shared").string();
  const auto host = ChildProcess::toolPath("soak_host");
  std::vector<ChildProcess> hosts;
  for (const char* seed : {"1", "2"}) {
    auto child = ChildProcess::start(host, {directory, service.baseURL(), "churn", "3", seed});
    ASSERT_TRUE(child);
    hosts.push_back(std::move(*child));
  }
  std::set<std::string> seen;
  auto collect = [&](ChildProcess& child, std::chrono::milliseconds wait) {
    auto line = child.readLine(wait);
    if (line && line->starts_with("stored ")) seen.insert(line->substr(7));
    return line.has_value();
  };
  std::vector<std::optional<int>> exits(hosts.size());
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while ((!exits[0] || !exits[1]) && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (!exits[i] && !collect(hosts[i], 100ms)) exits[i] = hosts[i].wait(0ms);
    }
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (!exits[i]) hosts[i].kill();
    ASSERT_TRUE(exits[i] && WIFEXITED(*exits[i]) && WEXITSTATUS(*exits[i]) == 0) << "host " << i;
  }
  ASSERT_FALSE(seen.empty());

  const std::filesystem::path keychainDirectory(directory);
  const auto stored = PersistentEventStorage(std::make_shared<KeychainStorage>(KeychainStorage::DEFAULT_SERVICE,
                                                                                keychainDirectory))
                          .storedEvents();
  std::set<std::string> storedOnce;
  for (const auto& event : stored) EXPECT_TRUE(storedOnce.insert(event.uuid()).second) << event.uuid() << " twice";

  auto drain = ChildProcess::start(host, {directory, service.baseURL(), "drain", "60", "0"});
  ASSERT_TRUE(drain);
  while (collect(*drain, 70s)) {
  }
  const auto drained = drain->wait(30s);
  ASSERT_TRUE(drained && WIFEXITED(*drained) && WEXITSTATUS(*drained) == 0) << "the store was not drained";
  std::set<std::string> received;
  for (const auto& event : service.events().value_or(nlohmann::json::array())) {
    received.insert(event.at("event").at("uuid").get<std::string>());
  }
  for (const auto& uuid : seen) EXPECT_TRUE(received.contains(uuid)) << uuid << " was lost";
}

// Another process holds the store's write lock: the tracking thread is not held for the store's
// lock wait, and no event is dropped; they reach the store once the lock is gone.
TEST(EventQueueSharing, ALockedStoreNeitherBlocksTheCallerNorDropsEvents) {
  TemporaryDataDirectory directory;
  PersistentEventStorage queue(keychain());
  queue.tracking({Event(TrackedEventType::launch, {})}, nullptr);  // creates the store
  ASSERT_EQ(queue.storedEvents().size(), 1u);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((directory.path() / "keychain.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::vector<std::vector<Event>> batches;
  std::vector<PersistentEventStorage::Completion> completions;
  const auto started = std::chrono::steady_clock::now();
  for (auto type : {TrackedEventType::launch, TrackedEventType::clickthru}) {
    queue.tracking({Event(type, {})}, [&](std::vector<Event> batch, PersistentEventStorage::Completion done) {
      batches.push_back(std::move(batch));
      completions.push_back(std::move(done));
    });
  }
  const auto blocked = std::chrono::steady_clock::now() - started;
  // The store's own lock wait is 5 s per write; a caller held for it would be far above this.
  EXPECT_LT(blocked, 2s);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 2u) << "the launch kept in memory travels with the stored one";
  EXPECT_EQ(batches[1].size(), 1u);
  EXPECT_EQ(queue.storedEvents().size(), 1u);

  // A confirmation waits for the lock on another thread (as an answer would, on a delivery
  // thread); meanwhile this thread still tracks without waiting for it.
  std::thread confirming([&] { completions[1](kSuccess); });
  std::this_thread::sleep_for(200ms);  // well into the confirmation's wait
  const auto again = std::chrono::steady_clock::now();
  queue.tracking({Event(TrackedEventType::launch, {})}, [&](std::vector<Event> batch, PersistentEventStorage::Completion) {
    batches.push_back(std::move(batch));
  });
  EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[2].size(), 3u);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  confirming.join();
  EXPECT_TRUE(queue.flush());
  EXPECT_EQ(queue.storedEvents().size(), 3u) << "three launches; the clickthru was confirmed";
}

}  // namespace
}  // namespace pelto::test
