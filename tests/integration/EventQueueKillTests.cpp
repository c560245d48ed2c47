// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>

#include "store/LocalStorageKeys.hpp"
#include "store/LocalStorageType.hpp"
#include "store/PersistentEventStorage.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "support/ChildProcess.hpp"
#include "support/TemporaryDataDirectory.hpp"

using pelto::PeltoStorageEnum;
using pelto::test::ChildProcess;

namespace {

constexpr int kMaxKills = 30;
constexpr auto kTimeBudget = std::chrono::seconds(20);
constexpr auto kLineTimeout = std::chrono::seconds(20);

struct Backend {
  const char* name;
  PeltoStorageEnum choice;
};

class EventQueueKillTest : public ::testing::TestWithParam<Backend> {};

// What the tracker's output says the store must hold.
struct Ledger {
  std::set<std::string> persisted;   // "P": the tracking call returned
  std::set<std::string> confirming;  // "B": a removal started; may or may not have landed
  std::set<std::string> removed;     // "R": the removal returned

  bool take(const std::string& line) {
    if (line.size() < 3) return false;
    const auto uuid = line.substr(2);
    switch (line[0]) {
      case 'P':
        persisted.insert(uuid);
        return true;
      case 'B':
        confirming.insert(uuid);
        return true;
      case 'R':
        removed.insert(uuid);
        return true;
      default:
        return false;
    }
  }
};

// Number of entries in the stored list, whether or not they decode as events.
std::size_t storedEntryCount(const pelto::platform::Value& raw) {
  const auto* map = raw.dictionaryIf();
  if (map == nullptr) return 0;
  const auto object = map->find("object");
  if (object == map->end() || object->second.arrayIf() == nullptr) return 0;
  return object->second.arrayIf()->size();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothBackEnds, EventQueueKillTest,
                         ::testing::Values(Backend{"keychain", PeltoStorageEnum::KEYCHAIN},
                                           Backend{"defaults", PeltoStorageEnum::USERDEFAULTS}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tracker killed at random moments: every event whose tracking call returned is still
// stored unless its removal was confirmed, no confirmed removal is undone, and the stored
// collection always reads cleanly (every stored entry decodes).
TEST_P(EventQueueKillTest, EveryPersistedEventSurvivesAKillAtAnyMoment) {
  pelto::test::TemporaryDataDirectory directory;
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  Ledger ledger;
  int kills = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  while (kills < kMaxKills && std::chrono::steady_clock::now() < deadline) {
    auto child = ChildProcess::start(
        ChildProcess::toolPath("event_tracker"),
        {directory.path().string(), GetParam().name, "run" + std::to_string(kills), "1000000"});
    ASSERT_TRUE(child);
    const int wanted = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < wanted; ++i) {
      auto line = child->readLine(kLineTimeout);
      ASSERT_TRUE(line) << "the tracker stopped reporting";
      ASSERT_TRUE(ledger.take(*line)) << *line;
    }
    child->kill();  // most likely in the middle of a persist or a removal
    ++kills;
    // Lines written before the kill but not read yet count too.
    while (auto line = child->readLine(kLineTimeout)) ASSERT_TRUE(ledger.take(*line)) << *line;

    auto storage = pelto::makeLocalStorage(GetParam().choice);
    const auto raw = storage->getValue(pelto::LocalStorageKeys::events.key);
    ASSERT_TRUE(raw) << "the queue is unreadable after kill " << kills;
    std::set<std::string> stored;
    for (const auto& event : pelto::PersistentEventStorage(storage).storedEvents()) {
      stored.insert(event.uuid());
    }
    ASSERT_EQ(stored.size(), storedEntryCount(*raw))
        << "an entry did not decode after kill " << kills;
    for (const auto& uuid : ledger.persisted) {
      if (!ledger.confirming.contains(uuid)) {
        ASSERT_TRUE(stored.contains(uuid)) << uuid << " lost after kill " << kills;
      }
    }
    for (const auto& uuid : ledger.removed) {
      ASSERT_FALSE(stored.contains(uuid)) << uuid << " came back after kill " << kills;
    }
  }
  EXPECT_GE(kills, 3);
  EXPECT_GT(ledger.persisted.size(), static_cast<std::size_t>(kills));
}
