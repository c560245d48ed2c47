// SPDX-License-Identifier: MIT
#pragma once

namespace pelto::platform::detail {

/// Where one load is in its life: not started, started, or ended (finished, failed, cancelled
/// or stopped; the first of these wins and nothing follows it). A load starts its protocol
/// outside its owner's lock, so the state also knows when that start call is under way: a stop
/// decided meanwhile is carried out by the starter once the call has returned, never during it.
///
/// Not locked itself: the owner guards it with the lock that also guards what the load holds,
/// so a change of state and the data that goes with it are seen together.
class LoadState {
 public:
  /// Not started -> started. False, and nothing changes, when it started before or has ended.
  bool start() noexcept {
    if (phase_ != Phase::notStarted) return false;
    phase_ = Phase::started;
    return true;
  }

  /// Ends the load from whatever phase. True only for the first call: that caller reports.
  bool end() noexcept {
    if (phase_ == Phase::ended) return false;
    phase_ = Phase::ended;
    return true;
  }

  bool isRunning() const noexcept { return phase_ == Phase::started; }
  bool hasEnded() const noexcept { return phase_ == Phase::ended; }

  /// The protocol's start call is about to run outside the lock.
  void beginStartCall() noexcept { inStartCall_ = true; }
  /// The start call has returned. True when the load ended meanwhile: the caller stops the
  /// protocol now, as nobody else could while the call ran.
  bool endStartCall() noexcept {
    inStartCall_ = false;
    startCallReturned_ = true;
    return phase_ == Phase::ended;
  }
  /// False while the start call runs: whoever ends the load then leaves the stop to the starter.
  bool mayStopNow() const noexcept { return !inStartCall_; }
  /// True once the start call has returned (and stays so).
  bool startCallReturned() const noexcept { return startCallReturned_; }

 private:
  enum class Phase { notStarted, started, ended };

  Phase phase_ = Phase::notStarted;
  bool inStartCall_ = false;
  bool startCallReturned_ = false;
};

}  // namespace pelto::platform::detail
