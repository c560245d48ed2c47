// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/GlobalQueue.hpp"
#include "platform/ThreadScheduler.hpp"
#include "platform/WorkerPool.hpp"
#include "support/ManualScheduler.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

using namespace std::chrono_literals;
using platform::GlobalQueue;
using test::ManualScheduler;
using test::Watched;

// Tests GlobalQueue, which hands work to a replaceable Scheduler, and ThreadScheduler, which keeps
// deadlines on a timer thread. The fixture drives GlobalQueue through ManualScheduler, whose clock
// moves only when a test calls runDue or advance, so order and timing are exact. Its record helper
// returns work that appends a name to ran. Work given to async or asyncAfter never runs inside the
// submitting call, and the delays passed to the scheduler can be inspected. Real-thread tests use
// Watched to wait for another thread's update instead of sleeping.
class GlobalQueueWithManualClock : public ::testing::Test {
 protected:
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  GlobalQueue queue{scheduler};
  std::vector<std::string> ran;
  std::function<void()> record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(GlobalQueueWithManualClock, DelayedWorkRunsOnlyOnceItsTimeHasCome) {
  queue.asyncAfter(14s, record("fourteen"));
  queue.asyncAfter(0s, record("zero"));
  queue.asyncAfter(3s, record("three"));
  queue.async(record("now"));
  EXPECT_TRUE(ran.empty());  // never inside the submitting call

  // runDue runs what is due without moving the clock: the zero-delay item and the async item, in
  // the order they were submitted.
  EXPECT_EQ(scheduler->runDue(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"zero", "now"}));
  // Advancing 13s reaches only "three", due at 3s. "fourteen" needs 1s more, split into 999ms and
  // 1ms to show it does not run early.
  EXPECT_EQ(scheduler->advance(13s), 1u);
  EXPECT_EQ(ran.back(), "three");
  EXPECT_EQ(scheduler->pendingCount(), 1u);
  scheduler->advance(999ms);
  EXPECT_EQ(ran.size(), 3u);
  scheduler->advance(1ms);
  EXPECT_EQ(ran.back(), "fourteen");
  // async reaches the scheduler as a zero delay, the fourth entry here.
  EXPECT_EQ(scheduler->requestedDelays(),
            (std::vector<platform::Scheduler::Duration>{14s, 0s, 3s, 0s}));
}

TEST_F(GlobalQueueWithManualClock, NegativeDelayCountsAsNoneAndWorkMayScheduleMore) {
  // The -5s delay reaches the scheduler as 0s, as the next check shows.
  queue.asyncAfter(-5s, [this] {
    ran.push_back("first");
    queue.asyncAfter(2s, record("chained"));
  });
  EXPECT_EQ(scheduler->requestedDelays(), std::vector<platform::Scheduler::Duration>{0s});
  EXPECT_EQ(scheduler->advance(5s), 2u);  // the chained item falls due inside the window
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "chained"}));
  // The queue reports the manual clock, its epoch plus the 5s advanced.
  EXPECT_EQ(queue.now(), platform::Scheduler::TimePoint{} + 5s);
}

TEST_F(GlobalQueueWithManualClock, ReplacedSchedulerTakesLaterWorkOnly) {
  auto other = std::make_shared<ManualScheduler>();
  queue.asyncAfter(1s, record("old"));
  // replaceScheduler returns the previous scheduler. Work already handed to it stays there and
  // runs only when that scheduler advances.
  EXPECT_EQ(queue.replaceScheduler(other), scheduler);
  queue.asyncAfter(1s, record("new"));
  EXPECT_EQ(queue.replaceScheduler(nullptr), other);  // null is ignored
  other->advance(1s);
  EXPECT_EQ(ran, std::vector<std::string>{"new"});
  scheduler->advance(1s);
  EXPECT_EQ(ran, (std::vector<std::string>{"new", "old"}));
}

TEST(GlobalQueue, BackgroundRunsWorkOnAnotherThread) {
  Watched<std::thread::id> ranOn;
  GlobalQueue::background().async(
      [&] { ranOn.update([](auto& id) { id = std::this_thread::get_id(); }); });
  ASSERT_TRUE(ranOn.waitFor([](const auto& id) { return id != std::thread::id{}; }));
  EXPECT_NE(ranOn.get(), std::this_thread::get_id());
}

TEST(GlobalQueue, BackgroundHandsDueWorkToThePool) {
  // The timer thread only keeps time: due work runs on a pool worker.
  Watched<int> onPool(-1);
  GlobalQueue::background().asyncAfter(1ms, [&] {
    // isWorkerThread tells a pool worker apart from the timer thread that fired the delay.
    onPool.update([](int& v) { v = platform::detail::WorkerPool::isWorkerThread() ? 1 : 0; });
  });
  ASSERT_TRUE(onPool.waitFor([](int v) { return v != -1; }));
  EXPECT_EQ(onPool.get(), 1);
}

TEST(ThreadScheduler, RunsDueWorkInDeadlineOrderAndDropsWorkNotYetDueWhenDestroyed) {
  Watched<std::vector<int>> order;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> weakHeld = held;
  {
    platform::detail::ThreadScheduler scheduler;
    const auto now = scheduler.now();
    // Deadlines are submitted out of order and one is already past; that one runs first, then the
    // rest by deadline.
    scheduler.scheduleAt(now + 2ms, [&] { order.update([](auto& v) { v.push_back(2); }); });
    scheduler.scheduleAt(now + 1ms, [&] { order.update([](auto& v) { v.push_back(1); }); });
    scheduler.scheduleAt(now - 1s, [&] { order.update([](auto& v) { v.push_back(0); }); });
    // This item is an hour away and holds the only reference to held. Its expiry after the scope
    // shows that destruction discarded it without running it.
    scheduler.scheduleAt(now + 1h, [held = std::move(held)] { FAIL() << "ran before its time"; });
    ASSERT_TRUE(order.waitFor([](const auto& v) { return v.size() == 3; }));
  }
  EXPECT_EQ(order.get(), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(weakHeld.expired());
}

TEST(ThreadScheduler, CloseJoinsTheTimerAndMakesEverythingDueAtOnceUntilReopened) {
  platform::detail::ThreadScheduler scheduler;
  Watched<std::vector<int>> order;
  const auto later = scheduler.now() + 1h;
  scheduler.scheduleAt(later, [&] { order.update([](auto& v) { v.push_back(1); }); });
  scheduler.scheduleAt(later + 1s, [&] { order.update([](auto& v) { v.push_back(2); }); });
  // close joins the timer thread. From then on every scheduled item runs at once whatever its
  // deadline, which the later hour-away item also shows.
  scheduler.close();
  ASSERT_TRUE(order.waitFor([](const auto& v) { return v.size() == 2; }));
  scheduler.scheduleAt(later, [&] { order.update([](auto& v) { v.push_back(3); }); });
  ASSERT_TRUE(order.waitFor([](const auto& v) { return v.size() == 3; }));
  EXPECT_EQ(order.get(), (std::vector<int>{1, 2, 3}));

  // After reopen, deadlines are honoured again: the hour-away item stays pending and keeps held
  // alive, while the item due now runs.
  scheduler.reopen();
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> weakHeld = held;
  scheduler.scheduleAt(later, [held = std::move(held)] { FAIL() << "ran before its time once reopened"; });
  scheduler.scheduleAt(scheduler.now(), [&] { order.update([](auto& v) { v.push_back(4); }); });
  ASSERT_TRUE(order.waitFor([](const auto& v) { return v.size() == 4; }));
  EXPECT_FALSE(weakHeld.expired());
}

}  // namespace
}  // namespace pelto
