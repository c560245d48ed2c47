// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace pelto::platform {

/// A serial queue: the submitted work items run one at a time, in submission order, on the
/// process's worker pool (the queue owns no thread). Thread-safe. Work items should not throw;
/// one that does is caught and written to the system log (`async`) or has its exception passed
/// back to the waiting caller (`sync`).
class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  /// Shuts the queue down: work already submitted still runs, and the destructor waits for it.
  /// When the last owner lets go from inside one of the queue's own work items, the queued
  /// items still run afterwards, without anyone waiting for them.
  ~DispatchQueue();

  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const noexcept;

  /// Queues `work` and returns at once. Gives false (and destroys `work` without running it) once
  /// the queue has been shut down.
  bool async(std::function<void()> work);

  /// Runs `work` on the queue and returns when it has finished. Called from a work item of this
  /// same queue, it runs `work` inline instead of deadlocking (it is already serialised there).
  /// After `shutdown` it runs `work` on the caller's thread, still one caller at a time.
  void sync(const std::function<void()>& work);

  /// True when called from a work item running on this queue.
  bool isCurrent() const noexcept;

  /// Stops accepting work and waits until everything already queued has run. Idempotent and
  /// safe from any thread, including the queue's own work items (which cannot wait for
  /// themselves: the remaining items then run after they return).
  void shutdown();

 private:
  struct State;

  std::shared_ptr<State> state_;  // shared with the queued work, which may outlive this object
};

}  // namespace pelto::platform
