#include "platform/DispatchQueue.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <utility>

namespace pelto::platform {

struct DispatchQueue::State {
  explicit State(std::string name) : label(std::move(name)) {}

  const std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> pending;
  bool stopping = false;
  std::mutex inlineMutex;  // serialises sync() callers once the worker is gone
};

namespace {

// The queue whose work item the current thread is running, for sync() re-entry detection.
thread_local const void* currentQueue = nullptr;

}  // namespace

DispatchQueue::DispatchQueue(std::string label)
    : state_(std::make_shared<State>(std::move(label))) {
  worker_ = std::thread([state = state_] {
    currentQueue = state.get();
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        state->wake.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
        if (state->pending.empty()) return;  // stopping, and everything queued has run
        batch.swap(state->pending);
      }
      for (auto& work : batch) {
        try {
          work();
        } catch (...) {
          // A fire-and-forget item has nobody to report to; the queue must keep running.
        }
      }
      batch.clear();  // captured state is destroyed outside the lock
    }
  });
}

DispatchQueue::~DispatchQueue() {
  shutdown();
  std::lock_guard lock(joinMutex_);
  if (worker_.joinable()) worker_.detach();  // only when destroyed from its own work item
}

const std::string& DispatchQueue::label() const noexcept { return state_->label; }

bool DispatchQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->pending.push_back(std::move(work));
      state_->wake.notify_one();
      return true;
    }
  }
  return false;  // `work` is destroyed by the caller's frame, outside the lock
}

void DispatchQueue::sync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  const bool queued = async([&work, &done] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  if (!queued) {
    std::lock_guard lock(state_->inlineMutex);
    work();
    return;
  }
  finished.get();
}

bool DispatchQueue::isCurrent() const noexcept { return currentQueue == state_.get(); }

void DispatchQueue::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (isCurrent()) return;
  // Concurrent shutdown() calls: only one may join.
  std::lock_guard lock(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

}  // namespace pelto::platform
