// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pelto::platform {

/// A clock plus a timer: runs work no earlier than a given time. The seam through which
/// delayed work is made deterministic in tests (a manual scheduler runs due work only when the
/// test moves its clock).
class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  virtual ~Scheduler() = default;

  virtual TimePoint now() const = 0;

  /// Runs `work` once, not before `deadline`, on a thread of the scheduler's choosing (never
  /// inside this call). Work due at the same time runs in the order it was scheduled. Work
  /// should not block: it may delay everything due after it.
  virtual void scheduleAt(TimePoint deadline, std::function<void()> work) = 0;

  /// The process-wide real scheduler: the steady clock and one timer thread that hands due work
  /// to the worker pool (one item at a time), created on first use and never destroyed.
  /// Thread-safe.
  static std::shared_ptr<Scheduler> system();
};

}  // namespace pelto::platform
