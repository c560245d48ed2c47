// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Scheduler.hpp"

namespace pelto::platform {

/// A background queue for work that may run later, such as a delayed resend.
///
/// Work runs where the scheduler runs due work (for `Scheduler::system()`, on the worker pool,
/// one item at a time), in order of due time (equal times in submission order), never inside the
/// submitting call. Thread-safe.
class GlobalQueue {
 public:
  explicit GlobalQueue(std::shared_ptr<Scheduler> scheduler);

  /// The process-wide background queue over `Scheduler::system()`, created on first use and
  /// never destroyed.
  static GlobalQueue& background();

  /// Runs `work` as soon as possible.
  void async(std::function<void()> work);
  /// Runs `work` once `delay` has passed on the scheduler's clock; a negative delay counts as 0.
  void asyncAfter(Scheduler::Duration delay, std::function<void()> work);

  /// The current time on the scheduler's clock.
  Scheduler::TimePoint now() const;

  std::shared_ptr<Scheduler> scheduler() const;
  /// Sends later submissions to `scheduler` (null is ignored) and returns the previous one;
  /// work already submitted stays with the scheduler it was given to. For tests that go through
  /// code using `background()`.
  std::shared_ptr<Scheduler> replaceScheduler(std::shared_ptr<Scheduler> scheduler);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace pelto::platform
