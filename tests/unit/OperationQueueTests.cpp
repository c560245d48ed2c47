// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "operations/PeltoQueueOperation.hpp"
#include "platform/OperationQueue.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

using platform::OperationQueue;
using test::kPatience;
using test::Watched;

/// What the operations of one test did, in order: "start:<name>".
struct Journal {
  // Names are appended by AsyncOperation::start in the order the queue started them.
  std::vector<std::string> starts;
  // Operations started and not yet finished. It goes up in start and down just before finish.
  int running = 0;
  // Highest value running ever reached, so a test can check that the concurrency limit was never
  // exceeded.
  int maxRunning = 0;
};

/// Starts, records itself and returns; finishes only when the test calls `finish`.
class AsyncOperation final : public PeltoQueueOperation {
 public:
  // The journal is held by reference, so the Watched<Journal> must outlive the operation. Every
  // test declares it before the queue.
  AsyncOperation(std::string name, Watched<Journal>& journal)
      : name_(std::move(name)), journal_(journal) {}

  void start() override {
    // The base start runs first, so the operation is already marked executing when the test sees
    // it recorded.
    PeltoQueueOperation::start();
    // Recording goes through update, and waitForStarts watches for that change.
    journal_.update([&](Journal& j) {
      j.starts.push_back(name_);
      // The pre-increment makes the new operation count itself: the first start gives running 1
      // and maxRunning 1.
      j.maxRunning = std::max(j.maxRunning, ++j.running);
    });
  }

  /// Finishes on a thread of its own, as an HTTP callback would.
  void finishFromAnotherThread() {
    // running is decremented before finish, so when the queue starts the next operation, this one
    // is no longer counted and maxRunning stays 1 under a limit of one.
    journal_.update([](Journal& j) { --j.running; });
    // Joining makes the call return only after finish has run on the other thread. Nothing touches
    // this afterwards, which matters because the queue may drop its last reference during finish.
    std::thread([this] { finish(); }).join();
  }

 private:
  std::string name_;
  Watched<Journal>& journal_;
};

// The >= lets a caller asking for count starts pass even if more have already begun.
bool waitForStarts(const Watched<Journal>& journal, std::size_t count) {
  return journal.waitFor([&](const Journal& j) { return j.starts.size() >= count; });
}

// With a limit of one, four asynchronous operations owned only by the queue must start one at a
// time in submission order, and each must be released before the next one starts.
TEST(OperationQueue, MaxCountOneRunsAsynchronousOperationsOneAtATimeInOrderAndReleasesThem) {
  Watched<Journal> journal;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  // The weak pointers observe lifetimes without owning anything, and the raw pointers let the test
  // call finish after it has handed its only shared_ptr to the queue.
  std::vector<std::weak_ptr<AsyncOperation>> weak;
  std::vector<AsyncOperation*> raw;
  for (const char* name : {"a", "b", "c", "d"}) {
    auto op = std::make_shared<AsyncOperation>(name, journal);
    weak.push_back(op);
    raw.push_back(op.get());
    // After the move, op is empty and the queue holds the sole reference, so expiry of weak[i]
    // shows exactly when the queue dropped that operation.
    ASSERT_TRUE(queue.addOperation(std::move(op)));  // the queue is now the only owner
  }

  for (std::size_t i = 0; i < raw.size(); ++i) {
    ASSERT_TRUE(waitForStarts(journal, i + 1)) << "operation " << i << " never started";
    // While operation i runs, the count includes it and every later one: 4 at i=0 and 1 at i=3.
    // Finished operations are no longer counted.
    EXPECT_EQ(queue.operationCount(), raw.size() - i);
    // raw[i] is still valid here only because the queue keeps owning the operation while it is
    // running.
    raw[i]->finishFromAnotherThread();
    if (i + 1 < raw.size()) {
      // The next start is the point of synchronisation. The release of operation i is checked only
      // after it.
      ASSERT_TRUE(waitForStarts(journal, i + 2));
      // The queue released the finished operation before it started the next one.
      EXPECT_TRUE(weak[i].expired()) << "operation " << i << " still alive";
      // The operation that just started must still be owned, since it is running.
      EXPECT_FALSE(weak[i + 1].expired());
    }
  }
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
  EXPECT_TRUE(weak.back().expired());
  const Journal done = journal.get();
  EXPECT_EQ(done.starts, (std::vector<std::string>{"a", "b", "c", "d"}));
  // A high-water mark of 1 shows that no two operations ever overlapped.
  EXPECT_EQ(done.maxRunning, 1);
  EXPECT_EQ(queue.operationCount(), 0u);
}

// Without setMaxConcurrentOperationCount, both operations start before either finishes, so
// maxRunning reaches 2.
TEST(OperationQueue, WithoutALimitStartsEveryReadyOperation) {
  Watched<Journal> journal;
  OperationQueue queue;
  auto first = std::make_shared<AsyncOperation>("a", journal);
  auto second = std::make_shared<AsyncOperation>("b", journal);
  // The test keeps its own shared_ptrs here, so it can call finish on them directly instead of
  // through raw pointers.
  queue.addOperation(first);
  queue.addOperation(second);
  ASSERT_TRUE(waitForStarts(journal, 2));
  EXPECT_EQ(journal.get().maxRunning, 2);
  first->finishFromAnotherThread();
  second->finishFromAnotherThread();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
}

/// Finishes while its own start is still on the stack: on another thread, or on this one.
class FinishesDuringStart final : public PeltoQueueOperation {
 public:
  // otherThread_ chooses whether finish runs on a joined helper thread or directly inside start.
  explicit FinishesDuringStart(bool otherThread) : otherThread_(otherThread) {}
  void start() override {
    PeltoQueueOperation::start();
    if (otherThread_) {
      // The join keeps start on the stack until finish returns, so the finish lands while the
      // start call the queue made is still in progress.
      std::thread([this] { finish(); }).join();
    } else {
      finish();
    }
  }

 private:
  bool otherThread_;
};

TEST(OperationQueue, OperationFinishingInsideItsOwnStartIsReleasedAndTheNextRuns) {
  Watched<Journal> journal;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  // These weak pointers are typed to the base Operation, and the derived shared_ptrs convert to
  // them on assignment.
  std::weak_ptr<platform::Operation> sameThread, otherThread;
  {
    // Leaving this block drops the test's references, so the queue becomes the only owner of a and
    // b.
    auto a = std::make_shared<FinishesDuringStart>(false);
    auto b = std::make_shared<FinishesDuringStart>(true);
    sameThread = a;
    otherThread = b;
    queue.addOperation(a);
    queue.addOperation(b);
  }
  // Under the limit of one, last starts only after a and b have finished, so its start is the
  // signal that both were handled.
  auto last = std::make_shared<AsyncOperation>("last", journal);
  queue.addOperation(last);
  ASSERT_TRUE(waitForStarts(journal, 1));
  // Both are gone by then, so finishing inside start, on either thread, does not leave the queue
  // holding the operation.
  EXPECT_TRUE(sameThread.expired());
  EXPECT_TRUE(otherThread.expired());
  last->finishFromAnotherThread();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
}

TEST(OperationQueue, DependencyOrderWinsOverSubmissionOrder) {
  Watched<Journal> journal;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  auto later = std::make_shared<AsyncOperation>("later", journal);
  auto earlier = std::make_shared<AsyncOperation>("earlier", journal);
  // later is added first but depends on earlier. With a limit of one, the queue must pass over it
  // and start earlier instead.
  later->addDependency(earlier);
  queue.addOperation(later);
  queue.addOperation(earlier);
  ASSERT_TRUE(waitForStarts(journal, 1));
  EXPECT_EQ(journal.get().starts, std::vector<std::string>{"earlier"});
  earlier->finishFromAnotherThread();
  ASSERT_TRUE(waitForStarts(journal, 2));
  EXPECT_EQ(journal.get().starts, (std::vector<std::string>{"earlier", "later"}));
  later->finishFromAnotherThread();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
}

TEST(OperationQueue, WaitsForADependencyOutsideTheQueue) {
  Watched<Journal> journal;
  OperationQueue queue;
  // A plain PeltoQueueOperation that is never added to any queue. It finishes only when the test
  // calls finish.
  auto outside = std::make_shared<PeltoQueueOperation>();
  auto inside = std::make_shared<AsyncOperation>("inside", journal);
  inside->addDependency(outside);
  queue.addOperation(inside);
  // The short wait must time out: inside cannot start while its dependency is unfinished, so
  // nothing has been recorded.
  EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(std::chrono::milliseconds(50)));
  EXPECT_TRUE(journal.get().starts.empty());
  // The queue is never called here. It learns of the readiness change only through the
  // dependency's notification.
  std::thread([&] {
    outside->finish();
  }).join();  // the dependency announces; the queue looks again
  ASSERT_TRUE(waitForStarts(journal, 1));
  inside->finishFromAnotherThread();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
}

TEST(OperationQueue, CancelledOperationIsNeitherStartedNorReleasedButDoesNotBlockOthers) {
  Watched<Journal> journal;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  auto cancelled = std::make_shared<AsyncOperation>("cancelled", journal);
  // The operation is cancelled before it is added, and it is added before next.
  cancelled->cancel();
  auto next = std::make_shared<AsyncOperation>("next", journal);
  queue.addOperation(cancelled);
  queue.addOperation(next);
  ASSERT_TRUE(waitForStarts(journal, 1));
  // Despite the limit of one and its earlier submission, the cancelled operation is passed over
  // and next starts.
  EXPECT_EQ(journal.get().starts, std::vector<std::string>{"next"});
  next->finishFromAnotherThread();
  // The cancelled operation is never started and never finishes, so the wait times out and it is
  // still the only queued operation.
  EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(std::chrono::milliseconds(50)));
  EXPECT_EQ(queue.operations(), std::vector<std::shared_ptr<platform::Operation>>{cancelled});
}

TEST(OperationQueue, RunsSynchronousOperationsAndDropsOnesAlreadyFinished) {
  // A synchronous Operation: main runs inside start, so the queue completes it without any finish
  // call.
  struct Counting final : platform::Operation {
    explicit Counting(Watched<int>& runs) : runs_(runs) {}
    void main() override {
      runs_.update([](int& n) { ++n; });
    }
    Watched<int>& runs_;
  };
  Watched<int> runs(0);
  OperationQueue queue;
  auto finishedBefore = std::make_shared<PeltoQueueOperation>();
  // Already finished before it is added, so the queue must drop it without running it.
  // weakFinished checks that it was released.
  finishedBefore->finish();
  std::weak_ptr<platform::Operation> weakFinished = finishedBefore;
  queue.addOperation(std::move(finishedBefore));
  // Each of the three runs main exactly once, so runs ends at 3.
  for (int i = 0; i < 3; ++i) queue.addOperation(std::make_shared<Counting>(runs));
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
  EXPECT_EQ(runs.get(), 3);
  EXPECT_TRUE(weakFinished.expired());
}

TEST(OperationQueue, RefusesNullAndOperationsAlreadyGivenToAQueue) {
  OperationQueue queue, other;
  auto op = std::make_shared<PeltoQueueOperation>();
  EXPECT_FALSE(queue.addOperation(nullptr));
  EXPECT_TRUE(queue.addOperation(op));
  // A second add of the same operation is refused, by this queue and by any other, and the counts
  // stay 1 and 0.
  EXPECT_FALSE(queue.addOperation(op));
  EXPECT_FALSE(other.addOperation(op));
  EXPECT_EQ(queue.operationCount(), 1u);
  EXPECT_EQ(other.operationCount(), 0u);
  // A PeltoQueueOperation is asynchronous, so without this finish the wait would time out.
  op->finish();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
}

TEST(OperationQueue, LastOwnerReleasedByTheQueuesOwnWorkerDestroysItCleanly) {
  // The operation owns the queue and is owned by nothing else once it runs: when the worker
  // releases it, the queue is destroyed on its own worker thread.
  struct OwnsQueue final : PeltoQueueOperation {
    // This field and the queue's reference to the operation form a cycle, which is the only thing
    // keeping either alive once the block ends.
    std::shared_ptr<OperationQueue> queue;
    // Raw pointers to the test's own Watched values, set before the operation is added.
    Watched<bool>* gate = nullptr;
    Watched<bool>* destroyed = nullptr;
    void start() override {
      PeltoQueueOperation::start();
      // Start blocks on the gate, so the worker holds the operation until the test's own
      // references are gone.
      gate->waitFor([](bool open) { return open; });
      // Finishing makes the worker release the operation. As its last owner, the worker runs the
      // destructor, which destroys the queue on that same thread.
      finish();
    }
    ~OwnsQueue() override {
      // The queue is reset before destroyed is set, so seeing destroyed proves the queue's
      // destructor has already returned.
      queue.reset();
      destroyed->update([](bool& d) { d = true; });
    }
  };
  Watched<bool> gate(false), destroyed(false);
  {
    auto queue = std::make_shared<OperationQueue>();
    auto op = std::make_shared<OwnsQueue>();
    op->queue = queue;
    op->gate = &gate;
    op->destroyed = &destroyed;
    queue->addOperation(std::move(op));
  }
  // Opening the gate is the only thing that lets start reach finish.
  gate.update([](bool& open) { open = true; });
  EXPECT_TRUE(destroyed.waitFor([](bool d) { return d; }));
}

TEST(OperationQueue, DestroyingTheQueueReleasesWaitingOperations) {
  std::weak_ptr<platform::Operation> weak;
  {
    OperationQueue queue;
    auto blocker = std::make_shared<PeltoQueueOperation>();
    // Being cancelled, the operation stays queued indefinitely, so only the queue's destruction
    // can release it.
    blocker->cancel();  // never starts, never finishes
    weak = blocker;
    queue.addOperation(std::move(blocker));
  }
  // Destroying the queue dropped its only reference.
  EXPECT_TRUE(weak.expired());
}

TEST(OperationQueue, DestroyingTheQueueKeepsAStartedOperationUntilItFinishes) {
  Watched<Journal> journal;
  std::weak_ptr<AsyncOperation> running;
  std::weak_ptr<AsyncOperation> waiting;
  AsyncOperation* raw = nullptr;
  {
    OperationQueue queue;
    // With a limit of one, second waits while first runs.
    queue.setMaxConcurrentOperationCount(1);
    auto first = std::make_shared<AsyncOperation>("first", journal);
    auto second = std::make_shared<AsyncOperation>("second", journal);
    running = first;
    waiting = second;
    raw = first.get();
    queue.addOperation(std::move(first));
    queue.addOperation(std::move(second));
    // Only first has started when the block ends, so the queue is destroyed with one operation
    // executing and one waiting.
    ASSERT_TRUE(waitForStarts(journal, 1));
  }
  // The queue was the only owner of both: the waiting one is gone, the started one still runs.
  EXPECT_TRUE(waiting.expired());
  // The started operation survives the queue's destruction until it finishes. This is an ASSERT
  // because raw is used next.
  ASSERT_FALSE(running.expired());
  // raw is valid only because the check above showed that the operation is still alive.
  raw->finishFromAnotherThread();
  // The release happens within finish itself, so expiry can be checked immediately afterwards.
  EXPECT_TRUE(running.expired()) << "released once it announced that it finished";
  EXPECT_EQ(journal.get().starts, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace pelto
