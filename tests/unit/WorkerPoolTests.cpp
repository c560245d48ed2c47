// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CurlEngine.hpp"
#include "platform/DispatchQueue.hpp"
#include "platform/LoadState.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/SerialExecutor.hpp"
#include "platform/WorkerPool.hpp"
#include "support/CapturingSystemLog.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

using platform::detail::LoadState;
using platform::detail::SerialExecutor;
using platform::detail::WorkerPool;
using test::Watched;

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

constexpr int kChain = 8;

/// Blocks until the link posted after it has run, down to `kChain`: with a fixed set of workers
/// the chain would deadlock once it is longer than the set. The state outlives the test's frame.
void link(const std::shared_ptr<Watched<int>>& reached, int depth) {
  if (depth == kChain) {
    reached->update([](int& r) { r = kChain; });
    return;
  }
  WorkerPool::shared().post([reached, depth] { link(reached, depth + 1); });
  reached->waitFor([](int r) { return r == kChain; });
}

TEST(WorkerPool, TasksWaitingForLaterPoolWorkDoNotStarveIt) {
  auto reached = std::make_shared<Watched<int>>(0);
  WorkerPool::shared().post([reached] { link(reached, 0); });
  EXPECT_TRUE(reached->waitFor([](int r) { return r == kChain; }));
}

// Where a thread runs and how the scheduler treats it.
struct ThreadFacts {
  std::string name;
  int policy = -1;
};

ThreadFacts currentThreadFacts() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return {name, sched_getscheduler(0)};
}

// Library threads must not preempt the thread that woke them (a host thread starting a request,
// the I/O thread handing over a response): each would cost two context switches on a busy CPU.
TEST(WorkerPool, WorkersAndTheIOThreadAreNamedBackgroundThreads) {
  Watched<std::optional<ThreadFacts>> worker(std::nullopt);
  WorkerPool::shared().post([&worker] { worker.update([](auto& facts) { facts = currentThreadFacts(); }); });
  ASSERT_TRUE(worker.waitFor([](const auto& facts) { return facts.has_value(); }));
  Watched<std::optional<ThreadFacts>> io(std::nullopt);
  auto& engine = platform::detail::CurlEngine::shared();
  engine.scheduleTimer(platform::detail::CurlEngine::Clock::now(),
                       [&io] { io.update([](auto& facts) { facts = currentThreadFacts(); }); });
  ASSERT_TRUE(io.waitFor([](const auto& facts) { return facts.has_value(); }));
  for (const auto& [facts, expectedName] : {std::pair{*worker.get(), "pelto-worker"}, std::pair{*io.get(), "pelto-io"}}) {
    EXPECT_EQ(facts.name, expectedName);
    EXPECT_EQ(facts.policy, SCHED_BATCH) << expectedName;
  }
  EXPECT_EQ(currentThreadFacts().policy, SCHED_OTHER) << "the host's own thread is left as it was";
}

TEST(WorkerPool, ExceptionEscapingATaskIsLoggedAndTheNextTaskStillRuns) {
  test::CapturingSystemLog log;
  Watched<bool> ran(false);
  // In one executor, so the log lines are written before the last task runs.
  auto executor = SerialExecutor::make();
  executor->post([] { throw std::runtime_error("broken callback"); });
  executor->post([] { throw 7; });
  executor->post([&] { ran.update([](bool& r) { r = true; }); });
  ASSERT_TRUE(ran.waitFor([](bool r) { return r; }));
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("broken callback"), std::string::npos);
  EXPECT_NE(messages[1].find("dropped"), std::string::npos);
}

TEST(SerialExecutor, RunsTasksInOrderOnePerTimeAndKnowsItsOwnTasks) {
  auto executor = SerialExecutor::make();
  auto other = SerialExecutor::make();
  Watched<std::vector<int>> seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false}, currentInside{true}, otherCurrent{false};
  for (int i = 0; i < 50; ++i) {
    executor->post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (!executor->isCurrent()) currentInside = false;
      if (other->isCurrent()) otherCurrent = true;
      running.fetch_sub(1);
      seen.update([i](auto& v) { v.push_back(i); });  // last: the test may end once it sees 50
    });
  }
  ASSERT_TRUE(seen.waitFor([](const auto& v) { return v.size() == 50; }));
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(seen.get(), expected);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(currentInside);
  EXPECT_FALSE(otherCurrent);
  EXPECT_FALSE(executor->isCurrent());
}

TEST(SerialExecutor, DispatchFromPoolWorkRunsInlineInsideTheOuterTask) {
  // An operation queue destroyed from inside such a nested task must know it is inside its own
  // look: waiting for that look would wait for itself.
  auto outer = SerialExecutor::make();
  auto inner = SerialExecutor::make();
  struct Seen {
    bool done = false, sameThread = false, outerCurrent = false, innerCurrent = false;
  };
  Watched<Seen> seen;
  outer->post([&] {
    const auto thread = std::this_thread::get_id();
    inner->dispatch([&, thread] {
      seen.update([&](Seen& s) {
        s = {true, std::this_thread::get_id() == thread, outer->isCurrent(), inner->isCurrent()};
      });
    });
  });
  ASSERT_TRUE(seen.waitFor([](const Seen& s) { return s.done; }));
  const auto result = seen.get();
  EXPECT_TRUE(result.sameThread);
  EXPECT_TRUE(result.outerCurrent);
  EXPECT_TRUE(result.innerCurrent);
  EXPECT_FALSE(outer->isCurrent());
}

TEST(WorkerPool, QueuesOwnNoThreads) {
  const auto before = threadCount();
  {
    std::vector<std::unique_ptr<platform::DispatchQueue>> dispatch;
    std::vector<std::unique_ptr<platform::OperationQueue>> operations;
    for (int i = 0; i < 40; ++i) {
      dispatch.push_back(std::make_unique<platform::DispatchQueue>("q" + std::to_string(i)));
      operations.push_back(std::make_unique<platform::OperationQueue>());
    }
    EXPECT_LE(threadCount(), before);  // idle pool workers may leave meanwhile, none may come
  }
}

TEST(WorkerPool, OperationQueueWaitedOnFromPoolWorkStillRuns) {
  // Several pool tasks each wait for a queue of their own: their looks need workers too.
  static constexpr int kWaiters = 6;
  Watched<int> finished(0);
  std::vector<std::shared_ptr<platform::OperationQueue>> queues;
  for (int i = 0; i < kWaiters; ++i) queues.push_back(std::make_shared<platform::OperationQueue>());
  Watched<int> waiting(0);
  for (const auto& queue : queues) {
    WorkerPool::shared().post([&, queue] {
      waiting.update([](int& w) { ++w; });
      waiting.waitFor([](int w) { return w == kWaiters; });  // every waiter holds a worker
      queue->addOperation(std::make_shared<platform::Operation>());
      const bool idle = queue->waitUntilAllOperationsAreFinished(test::kPatience);
      finished.update([idle](int& f) { f += idle ? 1 : 0; });
    });
  }
  EXPECT_TRUE(finished.waitFor([](int f) { return f == kWaiters; }));
}

std::size_t workerThreads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "pelto-worker") ++count;
  }
  return count;
}

TEST(WorkerPool, StopRunsEverythingQueuedAndWhatItPostsJoinsEveryWorkerAndPostStartsOneAgain) {
  auto& pool = WorkerPool::shared();
  constexpr int kTasks = 20;
  Watched<int> ran(0);
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Work that follows from work: posted while the pool is stopping, still run.
      pool.post([&] { ran.update([](int& n) { ++n; }); });
    });
  }
  EXPECT_TRUE(pool.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(ran.get(), kTasks);
  EXPECT_EQ(workerThreads(), 0U);

  pool.post([&] { ran.update([](int& n) { ++n; }); });
  EXPECT_TRUE(ran.waitFor([](int n) { return n == kTasks + 1; }));
}

TEST(WorkerPool, StopGivesUpAtItsDeadlineWhileATaskStillRuns) {
  auto& pool = WorkerPool::shared();
  auto release = std::make_shared<Watched<bool>>(false);
  auto started = std::make_shared<Watched<bool>>(false);
  pool.post([release, started] {
    started->update([](bool& s) { s = true; });
    release->waitFor([](bool r) { return r; });
  });
  ASSERT_TRUE(started->waitFor([](bool s) { return s; }));
  EXPECT_FALSE(pool.stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  release->update([](bool& r) { r = true; });
  EXPECT_TRUE(pool.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(workerThreads(), 0U);
}

TEST(LoadState, Transitions) {
  struct Case {
    const char* name;
    std::function<void(LoadState&)> before;
    bool started, ended, startGives, endGives;
  };
  const std::vector<Case> cases = {
      {"new", [](LoadState&) {}, false, false, true, true},
      {"started", [](LoadState& s) { s.start(); }, true, false, false, true},
      {"ended before it started", [](LoadState& s) { s.end(); }, false, true, false, false},
      {"started then ended", [](LoadState& s) { s.start(); s.end(); }, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadState state;
    c.before(state);
    EXPECT_EQ(state.isRunning(), c.started);
    EXPECT_EQ(state.hasEnded(), c.ended);
    LoadState forStart = state, forEnd = state;
    EXPECT_EQ(forStart.start(), c.startGives);
    EXPECT_EQ(forEnd.end(), c.endGives);
    EXPECT_TRUE(forEnd.hasEnded());
  }
}

TEST(LoadState, AStopDecidedDuringTheStartCallIsLeftToTheStarter) {
  LoadState state;
  ASSERT_TRUE(state.start());
  EXPECT_TRUE(state.mayStopNow());
  state.beginStartCall();
  EXPECT_FALSE(state.mayStopNow());
  EXPECT_FALSE(state.startCallReturned());
  EXPECT_TRUE(state.end());
  EXPECT_TRUE(state.endStartCall()) << "ended meanwhile: the starter stops";
  EXPECT_TRUE(state.mayStopNow());
  EXPECT_TRUE(state.startCallReturned());

  LoadState calm;
  calm.start();
  calm.beginStartCall();
  EXPECT_FALSE(calm.endStartCall());
  EXPECT_TRUE(calm.isRunning());
}

}  // namespace
}  // namespace pelto
