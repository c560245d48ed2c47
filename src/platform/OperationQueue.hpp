// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/Operation.hpp"

namespace pelto::platform {

/// Runs operations on the process's worker pool; the queue owns no thread.
///
/// Among the operations it holds that have not been started, the queue starts the earliest
/// added one that reports ready and whose dependencies have finished, as long as fewer than
/// `maxConcurrentOperationCount` of its operations are started and not finished. The queue
/// looks at its operations on a serial executor over the pool (one look at a time, never inside
/// the caller's `addOperation`), and `start` runs inside a look; an asynchronous operation
/// returns from it at once and later reports finished from any thread. Synchronous operations
/// therefore run one after another whatever the count: concurrency comes from asynchronous
/// operations.
///
/// The queue owns each operation from `addOperation` until the operation announces
/// "isFinished" with `isFinished()` true; the next look then releases it. An operation that is
/// never finished (for example one cancelled before it started and whose `cancel` does not
/// make it ready) stays in the queue for the queue's whole life.
///
/// Thread-safe. The queue never holds its lock while it calls an operation's code.
class OperationQueue {
 public:
  /// No limit on the number of operations started and not finished.
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  OperationQueue();
  /// Stops looking and releases every operation not yet started; waits for a look in progress
  /// (a `start` running) to end. Operations already started stay owned until they announce
  /// "isFinished", so they run to their end and report even when nothing else holds them;
  /// nothing new starts. A started operation that never finishes is therefore never released
  /// (nor is the queue's small shared state). Safe to run inside the queue's own look (an
  /// operation releasing the queue's last owner): it then does not wait for itself.
  ~OperationQueue();

  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  /// Values below 1 other than the default are treated as 1.
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  /// Takes `operation` into the queue. Gives false, and does nothing, for null or for an
  /// operation that was already given to a queue (an operation runs through a queue once).
  bool addOperation(std::shared_ptr<Operation> operation);

  /// The operations held and not yet finished, in the order they were added.
  std::vector<std::shared_ptr<Operation>> operations() const;
  std::size_t operationCount() const;

  /// Waits until the queue holds no operation and has released every finished one, or until
  /// `timeout`. Gives true when it is idle. Must not be called from an operation's own code (it
  /// would wait for itself until the time-out). From other pool work it is fine: the pool grows.
  bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) const;

 private:
  class State;

  std::shared_ptr<State> state_;  // shared with queued looks, which may outlive this object
};

}  // namespace pelto::platform
