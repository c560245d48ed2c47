// SPDX-License-Identifier: MIT
#include "platform/DispatchQueue.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <utility>

#include "platform/SerialExecutor.hpp"

namespace pelto::platform {

struct DispatchQueue::State {
  explicit State(std::string name) : label(std::move(name)) {}

  const std::string label;
  const std::shared_ptr<detail::SerialExecutor> executor = detail::SerialExecutor::make();
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t queued = 0;  // accepted and not yet run
  bool stopping = false;
  std::mutex inlineMutex;  // serialises sync() callers once the queue is shut down
};

DispatchQueue::DispatchQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {}

DispatchQueue::~DispatchQueue() { shutdown(); }

const std::string& DispatchQueue::label() const noexcept { return state_->label; }

bool DispatchQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;  // `work` is destroyed by the caller's frame, outside the lock
    ++state_->queued;
  }
  state_->executor->post([state = state_, work = std::move(work)]() mutable {
    // Counted as run even when it throws (the executor logs and drops the exception).
    struct Done {
      State& state;
      ~Done() {
        std::lock_guard lock(state.mutex);
        if (--state.queued == 0) state.drained.notify_all();
      }
    } done{*state};
    auto item = std::move(work);  // destroyed before the count drops: shutdown means "all gone"
    item();
  });
  return true;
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

bool DispatchQueue::isCurrent() const noexcept { return state_->executor->isCurrent(); }

void DispatchQueue::shutdown() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  if (isCurrent()) return;
  state_->drained.wait(lock, [&] { return state_->queued == 0; });
}

}  // namespace pelto::platform
