// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Scheduler.hpp"

namespace pelto::test {

/// A scheduler whose clock moves only when the test says so. Work is queued from any thread
/// and runs on the test's thread inside `advance` / `runDue`, in deadline order (equal
/// deadlines in scheduling order). Nothing sleeps.
class ManualScheduler final : public platform::Scheduler {
 public:
  TimePoint now() const override;
  void scheduleAt(TimePoint deadline, std::function<void()> work) override;

  /// Moves the clock forward by `by` and runs every item due by then, including items that
  /// running work schedules within the window. Gives the number of items run.
  std::size_t advance(Duration by);
  /// Runs every item due at the current time. Gives the number run.
  std::size_t runDue();

  std::size_t pendingCount() const;
  std::optional<TimePoint> nextDeadline() const;
  /// The delay (deadline minus the clock's time at that moment) of every item ever scheduled,
  /// in scheduling order.
  std::vector<Duration> requestedDelays() const;

 private:
  bool runOneDueBy(TimePoint limit);

  mutable std::mutex mutex_;
  TimePoint now_{};
  std::uint64_t sequence_ = 0;
  std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> pending_;
  std::vector<Duration> delays_;
};

}  // namespace pelto::test
