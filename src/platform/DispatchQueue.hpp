#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelto::platform {

/// A serial queue: one worker thread runs the submitted work items one at a time, in submission
/// order. Thread-safe. Work items should not throw; one that does is caught and ignored (`async`)
/// or has its exception passed back to the waiting caller (`sync`).
class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  /// Shuts the queue down: work already submitted still runs, then the worker is joined. When
  /// the last owner lets go from inside one of the queue's own work items, the worker finishes
  /// the queued items and exits by itself instead.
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

  /// Stops accepting work, lets the worker finish everything already queued, and joins it.
  /// Idempotent and safe from any thread, including the queue's own work items (which cannot
  /// join their own thread: the worker then exits after the remaining items).
  void shutdown();

 private:
  struct State;

  std::shared_ptr<State> state_;  // shared with the worker, which may outlive this object
  std::mutex joinMutex_;
  std::thread worker_;
};

}  // namespace pelto::platform
