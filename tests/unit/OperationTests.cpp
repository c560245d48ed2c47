// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Operation.hpp"
#include "support/RecordingOperationObserver.hpp"

namespace pelto {
namespace {

using platform::Operation;
using Events = std::vector<std::string>;

// A synchronous Operation whose main counts its runs, so a test can tell whether start reached
// main.
struct Counting final : Operation {
  int runs = 0;
  void main() override { ++runs; }
};

TEST(Operation, SynchronousStartRunsMainOnceAndAnnouncesItsStates) {
  auto op = std::make_shared<Counting>();
  auto observer = std::make_shared<test::RecordingOperationObserver>();
  op->addObserver(observer);
  EXPECT_TRUE(op->isReady());
  EXPECT_FALSE(op->isAsynchronous());
  op->start();
  // Once the operation is finished, start neither reruns main nor announces anything.
  op->start();  // finished: nothing more
  EXPECT_EQ(op->runs, 1);
  EXPECT_TRUE(op->isFinished());
  EXPECT_FALSE(op->isExecuting());
  // Entering execution announces isExecuting. Leaving it nests the two writes: both wills come
  // first, and isExecuting's did comes before isFinished's.
  EXPECT_EQ(observer->events(), (Events{"will:isExecuting", "did:isExecuting", "will:isExecuting",
                                        "will:isFinished", "did:isExecuting", "did:isFinished"}));
}

TEST(Operation, CancelledOperationSkipsMainButStillFinishes) {
  auto op = std::make_shared<Counting>();
  op->cancel();
  EXPECT_TRUE(op->isCancelled());
  // main is skipped, but the operation still finishes, so anything waiting on it is released.
  op->start();
  EXPECT_EQ(op->runs, 0);
  EXPECT_TRUE(op->isFinished());
}

TEST(Operation, ReadinessFollowsDependenciesAndTheirFinishIsRelayed) {
  auto op = std::make_shared<Counting>();
  auto dependency = std::make_shared<Counting>();
  auto observer = std::make_shared<test::RecordingOperationObserver>();
  op->addObserver(observer);
  op->addDependency(dependency);
  // The duplicate, the operation itself and null are each ignored, leaving one dependency.
  op->addDependency(dependency);  // duplicate
  op->addDependency(op);          // itself
  op->addDependency(nullptr);
  EXPECT_EQ(op->dependencies().size(), 1u);
  EXPECT_FALSE(op->isReady());
  // The dependency finishes inside its own start. op is told, and announces isReady as the only
  // change its observer hears.
  dependency->start();
  EXPECT_TRUE(op->isReady());
  EXPECT_EQ(observer->events(), (Events{"will:isReady", "did:isReady"}));

  op->removeDependency(dependency);
  EXPECT_TRUE(op->dependencies().empty());
}

TEST(Operation, DependencyNobodyOwnsNoLongerBlocks) {
  auto op = std::make_shared<Counting>();
  auto dependency = std::make_shared<Counting>();
  op->addDependency(dependency);
  EXPECT_FALSE(op->isReady());
  // The test held the dependency's only reference, so this destroys it. Since it drops out of
  // dependencies() and op turns ready, op holds its dependencies without owning them.
  dependency.reset();
  EXPECT_TRUE(op->dependencies().empty());
  EXPECT_TRUE(op->isReady());
}

TEST(Operation, RemovedOrDestroyedObserversHearNothing) {
  auto op = std::make_shared<Counting>();
  auto removed = std::make_shared<test::RecordingOperationObserver>();
  auto kept = std::make_shared<test::RecordingOperationObserver>();
  op->addObserver(removed);
  op->addObserver(kept);
  // The temporary observer's only owner dies at the end of this statement, so op must skip it when
  // it announces.
  op->addObserver(std::make_shared<test::RecordingOperationObserver>());  // expires at once
  op->removeObserver(removed.get());
  // The cancel is the only change, and only the kept observer records it.
  op->cancel();
  EXPECT_TRUE(removed->events().empty());
  EXPECT_EQ(kept->events(), (Events{"will:isCancelled", "did:isCancelled"}));
}

}  // namespace
}  // namespace pelto
