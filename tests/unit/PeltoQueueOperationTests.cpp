// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "operations/PeltoQueueConstant.hpp"
#include "operations/PeltoQueueOperation.hpp"
#include "support/RecordingOperationObserver.hpp"

namespace pelto {
namespace {

using Events = std::vector<std::string>;

/// The will/did pairs of consecutive writes of `keys`.
Events pairs(std::initializer_list<const char*> keys) {
  // Builds a will/did pair for each key in the given order: the announcements expected when those
  // flags are written one after another.
  Events events;
  for (const char* key : keys) {
    events.push_back(std::string("will:") + key);
    events.push_back(std::string("did:") + key);
  }
  return events;
}

struct Flags {
  bool ready, executing, finished, cancelled;
  // The defaulted equality lets EXPECT_EQ compare all four flags at once.
  friend bool operator==(const Flags&, const Flags&) = default;
};

Flags flagsOf(const PeltoQueueOperation& op) {
  return {op.isReady(), op.isExecuting(), op.isFinished(), op.isCancelled()};
}

// gtest uses this to print a Flags value readably when an expectation fails.
void PrintTo(const Flags& f, std::ostream* os) {
  *os << "{ready=" << f.ready << " executing=" << f.executing << " finished=" << f.finished
      << " cancelled=" << f.cancelled << "}";
}

class PeltoQueueOperationTest : public ::testing::Test {
 protected:
  std::shared_ptr<PeltoQueueOperation> op = std::make_shared<PeltoQueueOperation>();
  std::shared_ptr<test::RecordingOperationObserver> observer =
      std::make_shared<test::RecordingOperationObserver>();

  // Attaching in SetUp means the fixture's observer records only what the test body does.
  void SetUp() override { op->addObserver(observer); }
};

TEST_F(PeltoQueueOperationTest, NewOperationIsReadyAndAsynchronous) {
  EXPECT_EQ(flagsOf(*op), (Flags{true, false, false, false}));
  EXPECT_TRUE(op->isAsynchronous());
  // Nothing has been written yet, so nothing has been announced.
  EXPECT_TRUE(observer->events().empty());
}

TEST_F(PeltoQueueOperationTest, TransitionsAnnounceEachWriteInOrderFromEveryState) {
  // Does nothing, because a new operation is already ready.
  const std::function<void(PeltoQueueOperation&)> toReady = [](PeltoQueueOperation&) {};
  const std::function<void(PeltoQueueOperation&)> toFinished = [](PeltoQueueOperation& o) {
    o.finish();
  };
  const std::function<void(PeltoQueueOperation&)> toCancelled = [](PeltoQueueOperation& o) {
    o.cancel();
  };
  // Each call writes all four flags, the one it sets last: start ends with isExecuting, finish
  // with isFinished and cancel with isCancelled.
  const Events startPairs = pairs({"isReady", "isFinished", "isCancelled", "isExecuting"});
  const Events finishPairs = pairs({"isReady", "isExecuting", "isCancelled", "isFinished"});
  const Events cancelPairs = pairs({"isReady", "isFinished", "isExecuting", "isCancelled"});
  // Each call leaves exactly one flag set, and ready is false after any of them.
  const Flags executing{false, true, false, false};
  const Flags finished{false, false, true, false};
  const Flags cancelled{false, false, false, true};
  struct Case {
    const char* name;
    std::function<void(PeltoQueueOperation&)> from;
    std::function<void(PeltoQueueOperation&)> call;
    Events expected;
    Flags after;
  };
  const auto start = [](PeltoQueueOperation& o) { o.start(); };
  const auto finish = [](PeltoQueueOperation& o) { o.finish(); };
  const auto cancel = [](PeltoQueueOperation& o) { o.cancel(); };
  // Unlike a plain Operation, start here runs again from finished or cancelled and clears that
  // flag.
  const Case cases[] = {
      {"start from ready", toReady, start, startPairs, executing},
      {"start after finish clears finished", toFinished, start, startPairs, executing},
      {"start after cancel clears cancelled", toCancelled, start, startPairs, executing},
      {"finish from ready", toReady, finish, finishPairs, finished},
      {"finish while executing", start, finish, finishPairs, finished},
      {"finish twice", toFinished, finish, finishPairs, finished},
      {"finish after cancel", toCancelled, finish, finishPairs, finished},
      {"cancel from ready", toReady, cancel, cancelPairs, cancelled},
      {"cancel while executing", start, cancel, cancelPairs, cancelled},
      {"cancel after finish", toFinished, cancel, cancelPairs, cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto subject = std::make_shared<PeltoQueueOperation>();
    c.from(*subject);
    // The recorder is attached after from has run, so it hears only the writes made by call.
    auto recorder = std::make_shared<test::RecordingOperationObserver>();
    subject->addObserver(recorder);
    c.call(*subject);
    EXPECT_EQ(recorder->events(), c.expected);
    EXPECT_EQ(flagsOf(*subject), c.after);
  }
}

TEST_F(PeltoQueueOperationTest, SecondStartWhileExecutingIsIgnored) {
  op->start();
  observer->clear();
  op->start();
  EXPECT_TRUE(observer->events().empty());
  // A repeated start announces nothing and leaves the operation executing.
  EXPECT_EQ(flagsOf(*op), (Flags{false, true, false, false}));
}

TEST_F(PeltoQueueOperationTest, ObserversSeeIntermediateStatesDuringStart) {
  // After the cancelled write and before the executing write, all four flags are false.
  struct Probe final : platform::OperationObserver {
    // One entry for each did notification, taken after that write.
    std::vector<Flags> seen;
    void didChangeValue(platform::Operation& o, std::string_view) override {
      // The cast holds because the probe is attached only to op.
      seen.push_back(flagsOf(static_cast<PeltoQueueOperation&>(o)));
    }
  };
  auto probe = std::make_shared<Probe>();
  op->addObserver(probe);
  op->start();
  const std::vector<Flags> expected = {
      {false, false, false, false},  // ready written
      {false, false, false, false},  // finished written
      {false, false, false, false},  // cancelled written
      {false, true, false, false},   // executing written
  };
  EXPECT_EQ(probe->seen, expected);
}

TEST_F(PeltoQueueOperationTest, WritingAFlagToItsCurrentValueStillAnnouncesIt) {
  // Both writes leave the value as it was, yet each still produces a will/did pair.
  op->setReady(true);
  op->setExecuting(false);
  EXPECT_EQ(observer->events(), pairs({"isReady", "isExecuting"}));
  EXPECT_EQ(flagsOf(*op), (Flags{true, false, false, false}));
}

TEST_F(PeltoQueueOperationTest, UnfinishedDependencyDoesNotAffectReadiness) {
  auto dependency = std::make_shared<PeltoQueueOperation>();
  op->addDependency(dependency);
  EXPECT_FALSE(op->dependenciesFinished());
  // The dependency is unfinished, yet the operation stays ready, unlike a plain Operation, whose
  // readiness follows its dependencies.
  EXPECT_TRUE(op->isReady());
  ASSERT_EQ(op->dependencies().size(), 1u);
  // The list holds the very shared_ptr that was added.
  EXPECT_EQ(op->dependencies()[0], dependency);
}

TEST(PeltoQueueConstant, Values) {
  EXPECT_EQ(PeltoQueueConstant::MAX_RETRY, 3);
  EXPECT_EQ(PeltoQueueConstant::MAX_SEC, 15u);
  EXPECT_TRUE(PeltoQueueConstant::NONE.empty());
}

}  // namespace
}  // namespace pelto
