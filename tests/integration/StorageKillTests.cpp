// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "store/LocalStorageType.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/Value.hpp"
#include "support/ChildProcess.hpp"
#include "support/TemporaryDataDirectory.hpp"
#include "tools/StoreWriter.hpp"

using pelto::PeltoStorageEnum;
using pelto::test::ChildProcess;

namespace {

constexpr int MAX_KILLS = 12;
constexpr auto TIME_BUDGET = std::chrono::seconds(10);
constexpr auto LINE_TIMEOUT = std::chrono::seconds(20);

std::int64_t numberOf(const std::string& text) {
  std::int64_t n = -1;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

struct Backend {
  const char* name;
  PeltoStorageEnum choice;
  const char* fileName;
};

class StorageKillTest : public ::testing::TestWithParam<Backend> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothBackEnds, StorageKillTest,
                         ::testing::Values(Backend{"keychain", PeltoStorageEnum::KEYCHAIN, "keychain.sqlite"},
                                           Backend{"defaults", PeltoStorageEnum::USERDEFAULTS, "defaults.sqlite"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer killed at random moments: every write it reported must be there afterwards, each
// value whole (old or new, never torn), and the file must never need repair.
TEST_P(StorageKillTest, EveryReportedWriteSurvivesAKillAtAnyMoment) {
  const auto& backend = GetParam();
  pelto::test::TemporaryDataDirectory directory;
  auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::map<std::int64_t, std::int64_t> durable;  // key index -> newest number that must be there
  std::int64_t next = 0;
  int kills = 0;
  auto deadline = std::chrono::steady_clock::now() + TIME_BUDGET;
  while (kills < MAX_KILLS && std::chrono::steady_clock::now() < deadline) {
    auto child = ChildProcess::start(ChildProcess::toolPath("store_writer"),
                                     {directory.path().string(), backend.name, std::to_string(next),
                                      "1000000"});
    ASSERT_TRUE(child);
    int wanted = 1 + static_cast<int>(random() % 60);
    std::int64_t last = -1;
    for (int i = 0; i < wanted; ++i) {
      auto line = child->readLine(LINE_TIMEOUT);
      ASSERT_TRUE(line) << "the writer stopped reporting";
      last = numberOf(*line);
      durable[last % pelto::test::STORE_WRITER_KEYS] = last;
    }
    child->kill();  // most likely in the middle of write `last + 1`
    ++kills;
    // Lines the writer reported before it died but that were not read yet count too.
    while (auto line = child->readLine(LINE_TIMEOUT)) {
      last = numberOf(*line);
      durable[last % pelto::test::STORE_WRITER_KEYS] = last;
    }

    auto storage = pelto::makeLocalStorage(backend.choice);
    for (auto& [key, number] : durable) {
      auto stored = storage->get(pelto::test::storeWriterKey(key));
      ASSERT_TRUE(stored) << "key " << key << " lost after kill " << kills;
      auto seen = numberOf(*stored);
      // The write in flight at the kill may or may not have landed; nothing else may differ.
      bool inFlight = seen == last + 1 && (last + 1) % pelto::test::STORE_WRITER_KEYS == key;
      ASSERT_TRUE(seen == number || inFlight) << "key " << key << ": " << seen << " vs " << number;
      ASSERT_EQ(*stored, pelto::test::storeWriterValue(seen)) << "torn value";
      number = seen;
    }
    next = last + 2;
  }
  EXPECT_GE(kills, 3);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / (std::string(backend.fileName) + ".damaged")));
}
