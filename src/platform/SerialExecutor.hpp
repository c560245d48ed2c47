// SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pelto::platform::detail {

/// Runs tasks one at a time in the order they were given, on the worker pool, without a thread
/// of its own: the callbacks of one request, the work of one serial queue or the looks of one
/// operation queue keep their order while different executors proceed in parallel. A drain
/// holds the executor (not its owner), so tasks still queued run after the owner is gone.
class SerialExecutor : public std::enable_shared_from_this<SerialExecutor> {
 public:
  static std::shared_ptr<SerialExecutor> make();

  /// Queues `task` behind the ones already given.
  void post(std::function<void()> task);
  /// Like `post`, but when called on a pool worker while this executor has nothing queued
  /// or running, runs `task` right here: it saves a thread hand-off and keeps the order.
  void dispatch(std::function<void()> task);

  /// True when called from a task this executor is running, also from deeper inside it (a task
  /// of another executor dispatched inline from it).
  bool isCurrent() const noexcept;

 private:
  SerialExecutor() = default;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool active_ = false;  // a drain is scheduled or running; it owns running the queue
};

}  // namespace pelto::platform::detail
