// SPDX-License-Identifier: MIT
#include "platform/SerialExecutor.hpp"

#include "platform/WorkerPool.hpp"

namespace pelto::platform::detail {
namespace {

// The executors whose tasks the current thread is running, innermost first: they nest when a
// task of one dispatches to another inline.
struct Frame {
  const SerialExecutor* executor;
  const Frame* outer;
};
// Each CurrentScope pushes a Frame on construction and pops it on destruction, so the chain from
// here always matches the drains and inline dispatches nested on this thread.
thread_local const Frame* tInnermost = nullptr;

class CurrentScope {
 public:
  explicit CurrentScope(const SerialExecutor* executor) : frame_{executor, tInnermost} { tInnermost = &frame_; }
  ~CurrentScope() { tInnermost = frame_.outer; }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  Frame frame_;
};

}  // namespace

std::shared_ptr<SerialExecutor> SerialExecutor::make() {
  // The constructor is private, so make_shared cannot reach it; shared ownership is required
  // because post and dispatch call shared_from_this.
  return std::shared_ptr<SerialExecutor>(new SerialExecutor);
}

bool SerialExecutor::isCurrent() const noexcept {
  for (const Frame* frame = tInnermost; frame != nullptr; frame = frame->outer) {
    if (frame->executor == this) return true;
  }
  return false;
}

void SerialExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // While a drain is scheduled or running it will reach this task, so only the first post after
    // the executor goes idle schedules a drain.
    if (active_) return;
    active_ = true;
  }
  WorkerPool::shared().post([self = shared_from_this()] { self->drain(); });
}

void SerialExecutor::dispatch(std::function<void()> task) {
  // Off a pool worker the task would run on the caller's own thread, so it is queued instead.
  if (!WorkerPool::isWorkerThread()) {
    post(std::move(task));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (active_) {
      tasks_.push_back(std::move(task));
      return;
    }
    active_ = true;
  }
  auto self = shared_from_this();  // a task may drop the executor's last other owner
  {
    CurrentScope scope(this);
    WorkerPool::runGuarded(task);
  }
  // Runs whatever was queued while the inline task ran, and clears active_ once the queue is
  // empty.
  drain();
}

void SerialExecutor::drain() {
  CurrentScope scope(this);
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        active_ = false;
        return;
      }
      // The whole queue is taken under the lock and run without it, so a task can post here
      // without deadlock; its task runs in the next round.
      batch.swap(tasks_);
    }
    for (auto& task : batch) WorkerPool::runGuarded(task);
  }
}

}  // namespace pelto::platform::detail
