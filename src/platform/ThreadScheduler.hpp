// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Scheduler.hpp"
#include "platform/SerialExecutor.hpp"

namespace pelto::platform::detail {

/// The real scheduler: one thread that sleeps on a condition variable until the earliest
/// deadline (or new work) and hands due work, in order, to a serial executor on the worker pool.
/// The timer thread itself never runs work, so a slow item delays no deadline. The thread starts
/// with the first work scheduled.
class ThreadScheduler final : public Scheduler {
 public:
  ThreadScheduler() = default;
  /// Stops the thread and joins it; work not yet due is destroyed without running. Work already
  /// handed over may still be running on the pool.
  ~ThreadScheduler() override;

  /// The instance behind `Scheduler::system()`, created on first use and never destroyed.
  static ThreadScheduler& shared();

  TimePoint now() const override;
  void scheduleAt(TimePoint deadline, std::function<void()> work) override;

  /// Stops and joins the timer thread and hands every pending item to the pool at once: its
  /// time is up. Until `reopen`, work scheduled is handed over at once too, so no thread starts.
  /// Used when the library shuts down, where a resend must fail now rather than keep a thread.
  void close();
  /// Times work again; the thread starts with the next item.
  void reopen();

 private:
  void run();
  void stopThread(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  // Keyed by deadline, then by arrival, so equal deadlines keep their order.
  std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> pending_;
  std::uint64_t sequence_ = 0;
  bool stopping_ = false;
  bool closed_ = false;
  std::shared_ptr<SerialExecutor> executor_ = SerialExecutor::make();  // due work, in order
  std::thread thread_;
};

}  // namespace pelto::platform::detail
