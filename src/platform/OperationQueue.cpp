// SPDX-License-Identifier: MIT
#include "platform/OperationQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <vector>

#include "platform/SerialExecutor.hpp"

namespace pelto::platform {

namespace {

struct Entry {
  std::shared_ptr<Operation> operation;
  bool started = false;
};

}  // namespace

class OperationQueue::State final : public OperationObserver,
                                    public std::enable_shared_from_this<OperationQueue::State> {
 public:
  void didChangeValue(Operation& operation, std::string_view key) override {
    // Asked before locking: isFinished is the operation's own code.
    const bool finished = key == Operation::kIsFinished && operation.isFinished();
    std::vector<std::shared_ptr<Operation>> released;  // after the queue's destruction
    std::shared_ptr<State> lastKeeper;
    {
      std::lock_guard lock(mutex);
      if (finished) takeOut(&operation);
      markDirty();
      if (stopping) {
        released.swap(toRelease);
        if (entries.empty()) lastKeeper = std::move(keepAlive);
      }
    }
    // The operation keeps itself alive while it announces; this state lives on in the caller's
    // reference until the announcement ends.
    for (const auto& op : released) op->removeObserver(this);
  }

  /// Moves the entry of `operation` to the release list. Called with `mutex` held.
  void takeOut(const Operation* operation) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.operation.get() == operation; });
    if (it == entries.end()) return;
    if (it->started) --running;
    toRelease.push_back(std::move(it->operation));
    entries.erase(it);
  }

  bool hasCapacity() const {
    return maxCount == kDefaultMaxConcurrentOperationCount || running < maxCount;
  }

  bool idle() const { return entries.empty() && toRelease.empty() && !working; }

  /// Something changed: makes sure a look follows. Called with `mutex` held.
  void markDirty() {
    dirty = true;
    if (lookQueued || stopping) return;
    lookQueued = true;
    executor->post([self = shared_from_this()] { self->look(self); });
  }

  void look(const std::shared_ptr<State>& self);

  const std::shared_ptr<detail::SerialExecutor> executor = detail::SerialExecutor::make();
  mutable std::mutex mutex;
  mutable std::condition_variable idleChanged;  // also tells the destructor a look has ended
  std::list<Entry> entries;  // held and not finished, in the order added
  std::vector<std::shared_ptr<Operation>> toRelease;
  int maxCount = kDefaultMaxConcurrentOperationCount;
  int running = 0;       // entries started and not finished
  bool dirty = false;       // something changed since the last look
  bool lookQueued = false;  // a look is queued or running; it sees every later change
  bool working = false;     // a look is between taking and settling, maybe without the lock
  bool stopping = false;
  // Set by the queue's destructor while started operations still run: nothing else may hold
  // them (their own callbacks hold them weakly), so this state keeps them until they finish.
  std::shared_ptr<State> keepAlive;
};

void OperationQueue::State::look(const std::shared_ptr<State>& self) {
  std::unique_lock lock(mutex);
  while (dirty && !stopping) {
    dirty = false;
    working = true;
    auto released = std::move(toRelease);
    toRelease.clear();
    std::vector<std::shared_ptr<Operation>> candidates;
    if (hasCapacity()) {
      for (const auto& entry : entries) {
        if (!entry.started) candidates.push_back(entry.operation);
      }
    }
    lock.unlock();

    for (const auto& operation : released) operation->removeObserver(self.get());
    released.clear();  // may run an operation's destructor: never under our lock

    // Readiness is the operations' own code, asked without the lock; the first ready one in
    // the order added wins. Operations finished before they were started are dropped.
    std::shared_ptr<Operation> chosen;
    std::vector<const Operation*> finishedEarly;
    for (const auto& candidate : candidates) {
      if (candidate->isFinished()) {
        finishedEarly.push_back(candidate.get());
      } else if (!chosen && candidate->isReady() && candidate->dependenciesFinished()) {
        chosen = candidate;
      }
    }

    lock.lock();
    for (const auto* operation : finishedEarly) takeOut(operation);
    if (!finishedEarly.empty()) dirty = true;
    if (chosen) {
      auto it = std::find_if(entries.begin(), entries.end(),
                             [&](const Entry& e) { return e.operation == chosen; });
      if (it != entries.end() && !it->started && hasCapacity() && !stopping) {
        it->started = true;
        ++running;
        dirty = true;  // there may be room for one more
      } else {
        chosen.reset();
      }
    }
    if (chosen) {
      lock.unlock();
      candidates.clear();
      // An asynchronous operation may finish on another thread before start returns; its
      // entry then goes to toRelease while `chosen` still keeps it alive here.
      chosen->start();
      chosen.reset();
      lock.lock();
    } else if (!candidates.empty()) {
      lock.unlock();
      candidates.clear();
      lock.lock();
    }
    working = false;
    idleChanged.notify_all();
  }
  lookQueued = false;
}

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
  std::list<Entry> entries;
  std::vector<std::shared_ptr<Operation>> toRelease;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    // A look in progress may be starting an operation or holding candidates: let it end, so
    // that nothing of this queue runs once it is gone. Inside that look, it is this call.
    if (!state_->executor->isCurrent()) state_->idleChanged.wait(lock, [&] { return !state_->working; });
    // Operations not started yet are dropped; started ones run to their end and report.
    for (auto it = state_->entries.begin(); it != state_->entries.end();) {
      auto next = std::next(it);
      if (!it->started) entries.splice(entries.end(), state_->entries, it);
      it = next;
    }
    if (!state_->entries.empty()) state_->keepAlive = state_;
    toRelease.swap(state_->toRelease);
  }
  state_->idleChanged.notify_all();
  for (const auto& entry : entries) entry.operation->removeObserver(state_.get());
  for (const auto& operation : toRelease) operation->removeObserver(state_.get());
  entries.clear();
  toRelease.clear();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(state_->mutex);
    state_->maxCount = count == kDefaultMaxConcurrentOperationCount ? count : std::max(count, 1);
    state_->markDirty();
  }
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxCount;
}

bool OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation || !operation->claimForQueue()) return false;
  // Observe before the entry exists: a finish in between is caught by the next look.
  operation->addObserver(state_);
  std::lock_guard lock(state_->mutex);
  state_->entries.push_back(Entry{std::move(operation), false});
  state_->markDirty();
  return true;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<Operation>> held;
  held.reserve(state_->entries.size());
  for (const auto& entry : state_->entries) held.push_back(entry.operation);
  return held;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->idleChanged.wait_for(lock, timeout, [&] { return state_->idle(); });
}

}  // namespace pelto::platform
