// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/OperationObserver.hpp"

namespace pelto::platform {

class OperationQueue;

/// One unit of work with observable state, run by an `OperationQueue` or by calling `start`.
///
/// The base class runs `main` synchronously inside `start`. Asynchronous subclasses override the
/// state accessors, `start` and `cancel`, and announce every write of their state through
/// `willChangeValue` / `didChangeValue` so that observers (a queue among them) notice it.
///
/// Operations are meant to be owned by `std::shared_ptr`: dependencies, observer callbacks and
/// queues rely on `weak_from_this()`. All members are safe to call from any thread.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  static constexpr std::string_view kIsReady = "isReady";
  static constexpr std::string_view kIsExecuting = "isExecuting";
  static constexpr std::string_view kIsFinished = "isFinished";
  static constexpr std::string_view kIsCancelled = "isCancelled";

  Operation();
  virtual ~Operation();

  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  /// Base: every dependency has finished.
  virtual bool isReady() const;
  virtual bool isExecuting() const;
  virtual bool isFinished() const;
  virtual bool isCancelled() const;
  /// Base: false; `start` returns only once the work is done.
  virtual bool isAsynchronous() const;

  /// Base: unless already executing or finished, marks the operation executing, runs `main`
  /// (skipped when cancelled) and marks it finished.
  virtual void start();
  /// Base: marks the operation cancelled unless it has finished. It still has to be started
  /// (or start itself) to finish.
  virtual void cancel();

  /// Makes this operation wait for `operation` to finish before a queue starts it. Held
  /// weakly: a dependency that nobody owns any more can never finish and no longer blocks.
  /// Ignores null, `this` and duplicates. Cycles are not detected (they never start).
  void addDependency(const std::shared_ptr<Operation>& operation);
  void removeDependency(const std::shared_ptr<Operation>& operation);
  /// The dependencies that still exist, in the order they were added.
  std::vector<std::shared_ptr<Operation>> dependencies() const;
  /// True when every dependency that still exists reports finished.
  bool dependenciesFinished() const;

  /// Registers `observer` (held weakly) for this operation's announcements. An observer
  /// removed while an announcement is being delivered may still receive that one.
  void addObserver(std::weak_ptr<OperationObserver> observer);
  void removeObserver(const OperationObserver* observer);

 protected:
  /// The work of a synchronous operation; the base does nothing.
  virtual void main();

  /// Announce one write of the state flag `key` to every registered observer, on the calling
  /// thread and without any lock of this operation held.
  void willChangeValue(std::string_view key);
  void didChangeValue(std::string_view key);

 private:
  friend class OperationQueue;
  class DependencyRelay;

  void notify(bool will, std::string_view key);
  /// A queue takes an operation at most once in its life.
  bool claimForQueue() noexcept { return !queued_.exchange(true); }

  mutable std::mutex mutex_;  // guards dependencies_, observers_ and relay_
  std::vector<std::weak_ptr<Operation>> dependencies_;
  std::vector<std::weak_ptr<OperationObserver>> observers_;
  std::shared_ptr<DependencyRelay> relay_;

  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> queued_{false};
};

}  // namespace pelto::platform
