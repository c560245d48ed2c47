// SPDX-License-Identifier: MIT
#include "platform/ThreadScheduler.hpp"

#include <pthread.h>

#include <vector>

namespace pelto::platform {

std::shared_ptr<Scheduler> Scheduler::system() {
  // Never destroyed: no static destructor may race the timer thread at exit.
  static auto* instance =
      new std::shared_ptr<Scheduler>(std::make_shared<detail::ThreadScheduler>());
  return *instance;
}

namespace detail {

ThreadScheduler::ThreadScheduler() : thread_([this] {
  pthread_setname_np(pthread_self(), "pelto-timer");
  run();
}) {}

ThreadScheduler::~ThreadScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  pending_.clear();
}

Scheduler::TimePoint ThreadScheduler::now() const { return Clock::now(); }

void ThreadScheduler::scheduleAt(TimePoint deadline, std::function<void()> work) {
  if (!work) return;
  {
    std::lock_guard lock(mutex_);
    pending_.emplace(std::make_pair(deadline, sequence_++), std::move(work));
  }
  changed_.notify_one();
}

void ThreadScheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto deadline = pending_.begin()->first.first;
    if (Clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    std::vector<std::function<void()>> due;
    const auto now = Clock::now();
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
