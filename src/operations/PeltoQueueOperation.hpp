// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <string_view>

#include "platform/Operation.hpp"

namespace pelto {

/// The base of every operation on the facade's queue: an asynchronous operation driven by four
/// stored flags. `start` returns at once; the operation calls `finish` later, from whatever
/// thread delivers its outcome, and the queue then releases it.
///
/// Every write of a flag, even one that leaves its value unchanged, is announced to the
/// observers as "willChangeValue" / assignment / "didChangeValue" with the flag's key. The flags
/// are atomics, so a reader on another thread never races a writer; the order of the writes and
/// of their announcements is fixed (see the member comments). While a call is in progress an
/// observer may see an intermediate combination, for example all four flags false during
/// `start`.
///
/// States after each public call: ready (construction), executing (`start`), finished
/// (`finish`), cancelled (`cancel`). A cancelled operation is neither ready nor finished, so a
/// queue neither starts nor releases it.
class PeltoQueueOperation : public platform::Operation {
 public:
  PeltoQueueOperation() = default;

  /// The stored flag alone: dependencies are not consulted.
  bool isReady() const override { return readyFlag_.load(); }
  bool isExecuting() const override { return executingFlag_.load(); }
  bool isFinished() const override { return finishedFlag_.load(); }
  bool isCancelled() const override { return cancelledFlag_.load(); }
  bool isAsynchronous() const override { return true; }

  void setReady(bool value) { update(kIsReady, readyFlag_, value); }
  void setExecuting(bool value) { update(kIsExecuting, executingFlag_, value); }
  void setFinished(bool value) { update(kIsFinished, finishedFlag_, value); }
  void setCancelled(bool value) { update(kIsCancelled, cancelledFlag_, value); }

  /// Ignored while executing. Otherwise writes ready=false, finished=false, cancelled=false,
  /// executing=true, in that order (so it also restarts a finished or cancelled operation).
  /// Starts no work: subclasses call it first, then begin their own.
  void start() override;
  /// Whatever the state, writes ready=false, executing=false, cancelled=false, finished=true.
  /// Called by the operation itself, once per outcome, after its completion has run.
  void finish();
  /// Whatever the state, writes ready=false, finished=false, executing=false, cancelled=true.
  /// The base class's cancel is not called.
  void cancel() override;

 private:
  void update(std::string_view key, std::atomic<bool>& flag, bool value);

  std::atomic<bool> readyFlag_{true};
  std::atomic<bool> executingFlag_{false};
  std::atomic<bool> finishedFlag_{false};
  std::atomic<bool> cancelledFlag_{false};
};

}  // namespace pelto
