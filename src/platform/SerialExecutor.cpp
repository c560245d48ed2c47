#include "platform/SerialExecutor.hpp"

#include "platform/WorkerPool.hpp"

namespace pelto::platform::detail {
namespace {

// The executor whose task the current thread is running (executors nest when one's task
// dispatches to another's).
thread_local const SerialExecutor* tCurrent = nullptr;

class CurrentScope {
 public:
  explicit CurrentScope(const SerialExecutor* executor) : previous_(tCurrent) { tCurrent = executor; }
  ~CurrentScope() { tCurrent = previous_; }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  const SerialExecutor* previous_;
};

}  // namespace

std::shared_ptr<SerialExecutor> SerialExecutor::make() {
  return std::shared_ptr<SerialExecutor>(new SerialExecutor);
}

bool SerialExecutor::isCurrent() const noexcept { return tCurrent == this; }

void SerialExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (active_) return;
    active_ = true;
  }
  WorkerPool::shared().post([self = shared_from_this()] { self->drain(); });
}

void SerialExecutor::dispatch(std::function<void()> task) {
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
      batch.swap(tasks_);
    }
    for (auto& task : batch) WorkerPool::runGuarded(task);
  }
}

}  // namespace pelto::platform::detail
