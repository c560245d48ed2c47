#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Operation.hpp"

namespace pelto::platform {

/// Runs operations on one worker thread of its own.
///
/// Among the operations it holds that have not been started, the queue starts the earliest
/// added one that reports ready and whose dependencies have finished, as long as fewer than
/// `maxConcurrentOperationCount` of its operations are started and not finished. `start` runs
/// on the worker thread; an asynchronous operation returns from it at once and later reports
/// finished from any thread. Synchronous operations therefore run one after another whatever
/// the count: concurrency comes from asynchronous operations.
///
/// The queue owns each operation from `addOperation` until the operation announces
/// "isFinished" with `isFinished()` true; the worker then releases it. An operation that is
/// never finished (for example one cancelled before it started and whose `cancel` does not
/// make it ready) stays in the queue for the queue's whole life.
///
/// Thread-safe. The queue never holds its lock while it calls an operation's code.
class OperationQueue {
 public:
  /// No limit on the number of operations started and not finished.
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  OperationQueue();
  /// Stops the worker and releases every operation not yet started. Operations already started
  /// stay owned until they announce "isFinished", so they run to their end and report even when
  /// nothing else holds them; nothing new starts. A started operation that never finishes is
  /// therefore never released (nor is the queue's small shared state). Safe to run on the worker
  /// thread itself (an operation releasing the queue's last owner): the worker then exits by
  /// itself.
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
  /// `timeout`. Gives true when it is idle. Must not be called from the queue's worker thread or
  /// from an operation's own code (it would wait for itself until the time-out).
  bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) const;

 private:
  class State;

  std::shared_ptr<State> state_;  // shared with the worker, which may outlive this object
  std::thread worker_;
};

}  // namespace pelto::platform
