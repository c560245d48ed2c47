// SPDX-License-Identifier: MIT
#include "support/ManualScheduler.hpp"

#include <algorithm>

namespace pelto::test {

platform::Scheduler::TimePoint ManualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualScheduler::scheduleAt(TimePoint deadline, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Records the delay as seen at scheduling time, so a deadline already in the past gives a
  // negative delay.
  delays_.push_back(deadline - now_);
  // The sequence number breaks ties in the map key, so equal deadlines run in the order they were
  // scheduled.
  pending_.emplace(std::make_pair(deadline, sequence_++), std::move(work));
}

// Takes the earliest item under the lock but runs it after releasing the lock, so the work may
// schedule more work without deadlocking.
bool ManualScheduler::runOneDueBy(TimePoint limit) {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() || pending_.begin()->first.first > limit) return false;
    // The clock shows the item's own deadline while it runs, as a real timer would.
    now_ = std::max(now_, pending_.begin()->first.first);
    work = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
  }
  if (work) work();
  return true;
}

std::size_t ManualScheduler::advance(Duration by) {
  // The limit is fixed up front. With items at 3 and 7 and advance(10) from 0, the clock reads 3,
  // then 7, then ends at 10, and 2 is returned.
  const TimePoint limit = now() + by;
  std::size_t count = 0;
  while (runOneDueBy(limit)) ++count;
  std::lock_guard lock(mutex_);
  now_ = limit;
  return count;
}

std::size_t ManualScheduler::runDue() { return advance(Duration::zero()); }

std::size_t ManualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::optional<platform::Scheduler::TimePoint> ManualScheduler::nextDeadline() const {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  return pending_.begin()->first.first;
}

std::vector<platform::Scheduler::Duration> ManualScheduler::requestedDelays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

}  // namespace pelto::test
