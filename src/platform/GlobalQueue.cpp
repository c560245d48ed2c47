// SPDX-License-Identifier: MIT
#include "platform/GlobalQueue.hpp"

#include <algorithm>

namespace pelto::platform {

// A null scheduler falls back to Scheduler::system(), so scheduler_ is never null;
// replaceScheduler keeps that by ignoring null.
GlobalQueue::GlobalQueue(std::shared_ptr<Scheduler> scheduler)
    : scheduler_(scheduler ? std::move(scheduler) : Scheduler::system()) {}

GlobalQueue& GlobalQueue::background() {
  // Never destroyed: no static destructor may race work still scheduled at exit.
  static auto* instance = new GlobalQueue(Scheduler::system());
  return *instance;
}

void GlobalQueue::async(std::function<void()> work) {
  asyncAfter(Scheduler::Duration::zero(), std::move(work));
}

// An empty function is dropped here. The scheduler is fetched once, so now() and scheduleAt go to
// the same one even if replaceScheduler runs meanwhile; a delay of -5 ms is due at now().
void GlobalQueue::asyncAfter(Scheduler::Duration delay, std::function<void()> work) {
  if (!work) return;
  auto target = scheduler();
  target->scheduleAt(target->now() + std::max(delay, Scheduler::Duration::zero()), std::move(work));
}

Scheduler::TimePoint GlobalQueue::now() const { return scheduler()->now(); }

// Copied under the lock, so the caller keeps its scheduler alive even after a replacement.
std::shared_ptr<Scheduler> GlobalQueue::scheduler() const {
  std::lock_guard lock(mutex_);
  return scheduler_;
}

std::shared_ptr<Scheduler> GlobalQueue::replaceScheduler(std::shared_ptr<Scheduler> scheduler) {
  std::lock_guard lock(mutex_);
  if (!scheduler) return scheduler_;
  std::swap(scheduler_, scheduler);
  return scheduler;
}

}  // namespace pelto::platform
