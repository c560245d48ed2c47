// SPDX-License-Identifier: MIT
#include "platform/ThreadScheduler.hpp"

#include <vector>

#include "platform/LibraryThreads.hpp"

namespace pelto::platform {

// The deleter does nothing, so holders of the system scheduler share ownership in name only; every
// call copies the same pointer, and the object under it lives until the process ends.
std::shared_ptr<Scheduler> Scheduler::system() {
  // Never destroyed: no static destructor may race the timer thread at exit. The pointer owns
  // nothing: the scheduler it names is never destroyed either.
  static auto* instance = new std::shared_ptr<Scheduler>(&detail::ThreadScheduler::shared(), [](Scheduler*) {});
  return *instance;
}

namespace detail {

// Function-local static initialization makes concurrent first calls build only one instance.
ThreadScheduler& ThreadScheduler::shared() {
  static auto* instance = new ThreadScheduler;
  return *instance;
}

ThreadScheduler::~ThreadScheduler() {
  std::unique_lock lock(mutex_);
  stopThread(lock);
  pending_.clear();
}

// Needs `lock` held and returns with it held again. The thread is moved out first, so another
// caller finds `thread_` not joinable and never joins it twice; the mutex is released during the
// join because `run` must take it to see `stopping_` and leave its wait.
void ThreadScheduler::stopThread(std::unique_lock<std::mutex>& lock) {
  if (!thread_.joinable()) return;
  stopping_ = true;
  changed_.notify_all();
  auto thread = std::move(thread_);
  lock.unlock();
  thread.join();
  lock.lock();
  stopping_ = false;
}

Scheduler::TimePoint ThreadScheduler::now() const { return Clock::now(); }

void ThreadScheduler::scheduleAt(TimePoint deadline, std::function<void()> work) {
  if (!work) return;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      pending_.emplace(std::make_pair(deadline, sequence_++), std::move(work));
      if (!thread_.joinable()) {
        thread_ = std::thread([this] {
          LibraryThreads::enter("pelto-timer");
          run();
        });
      }
      changed_.notify_one();
      return;
    }
  }
  executor_->post(std::move(work));  // closed: its time is up
}

void ThreadScheduler::close() {
  std::vector<std::function<void()>> due;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    stopThread(lock);
    for (auto& [key, work] : pending_) due.push_back(std::move(work));
    pending_.clear();
  }
  for (auto& work : due) executor_->post(std::move(work));
}

void ThreadScheduler::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

void ThreadScheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // The map's first key holds the earliest deadline; an early or spurious wake just loops back
    // and checks again.
    const auto deadline = pending_.begin()->first.first;
    if (Clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    std::vector<std::function<void()>> due;
    const auto now = Clock::now();
    // Takes everything due by one reading of the clock, in deadline-then-arrival order, and posts
    // it with the mutex released, so `scheduleAt` never waits behind the executor.
    while (!pending_.empty() && pending_.begin()->first.first <= now) {
      due.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
    }
    lock.unlock();
    for (auto& work : due) executor_->post(std::move(work));
    due.clear();
    lock.lock();
  }
}

}  // namespace detail
}  // namespace pelto::platform
