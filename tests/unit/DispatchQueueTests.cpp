// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.hpp"

using pelto::platform::DispatchQueue;

// Exercises DispatchQueue, a serial queue with its own worker thread. Async items run one at a
// time in submission order. Sync runs its work on the worker and blocks the caller until it
// finishes, and a sync issued from inside a work item runs inline instead of waiting on itself.
// Exceptions from sync work reach the caller, while those from async work are dropped without
// stopping the queue. On shutdown, queued work is drained first; after that, async refuses and
// destroys new work while sync still runs its work.
TEST(DispatchQueue, RunsWorkInSubmissionOrderOneAtATime) {
  DispatchQueue queue("order");
  std::vector<int> seen;  // touched only on the queue, so no lock: TSan checks the claim
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 250; ++i) {
        queue.async([&, value = p * 1000 + i] {
          // fetch_add returns the count before this item, so any nonzero value means another item
          // was running at the same moment.
          if (running.fetch_add(1) != 0) overlapped = true;
          seen.push_back(value);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  // An empty sync item waits behind every earlier item, so once it returns all 1000 pushes are
  // finished and visible here.
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(overlapped);
  // Each producer's items keep their relative order.
  std::vector<int> last(4, -1);
  for (int value : seen) {
    // Values are p*1000+i, so value/1000 gives the producer and value%1000 its index; for example,
    // 2037 is item 37 of producer 2 and must follow 2036.
    EXPECT_GT(value % 1000, last[value / 1000]);
    last[value / 1000] = value % 1000;
  }
}

TEST(DispatchQueue, SyncRunsOnTheWorkerAndWaits) {
  DispatchQueue queue("sync");
  std::thread::id ranOn;
  bool wasCurrent = false;
  queue.sync([&] {
    ranOn = std::this_thread::get_id();
    wasCurrent = queue.isCurrent();
  });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(wasCurrent);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueue, SyncFromItsOwnWorkItemRunsInline) {
  DispatchQueue queue("reentrant");
  int inner = 0;
  queue.sync([&] { queue.sync([&] { inner = 1; }); });
  EXPECT_EQ(inner, 1);
}

TEST(DispatchQueue, SyncPassesExceptionsBackAndKeepsRunning) {
  DispatchQueue queue("throws");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  queue.async([] { throw std::runtime_error("ignored"); });
  int after = 0;
  queue.sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

TEST(DispatchQueue, ShutdownRunsQueuedWorkThenRefusesNewWork) {
  auto queue = std::make_unique<DispatchQueue>("shutdown");
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::atomic<int> ran{0};
  // This first item blocks the worker until the gate opens, so the ten counters are still queued
  // when shutdown starts on the other thread.
  queue->async([opened] { opened.wait(); });
  for (int i = 0; i < 10; ++i) queue->async([&] { ++ran; });
  std::thread closer([&] { queue->shutdown(); });
  gate.set_value();
  closer.join();
  EXPECT_EQ(ran.load(), 10);
  queue->shutdown();  // idempotent

  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // The capture holds the last shared owner, so an expired watch proves the rejected closure was
  // destroyed.
  EXPECT_FALSE(queue->async([token = std::move(token)] {}));
  EXPECT_TRUE(watch.expired()) << "refused work must be destroyed, not kept";
  int inlineRan = 0;
  queue->sync([&] { inlineRan = 1; });
  EXPECT_EQ(inlineRan, 1);
  queue.reset();
}

TEST(DispatchQueue, CanBeReleasedFromItsOwnWorkItem) {
  auto queue = std::make_shared<DispatchQueue>("self-release");
  std::promise<void> released;
  auto done = released.get_future();
  DispatchQueue* raw = queue.get();
  raw->async([q = std::move(queue), &released]() mutable {
    q.reset();  // the last owner goes away on the worker thread itself
    released.set_value();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
