// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <vector>

#include "model/Event.hpp"
#include "pelto/PeltoResult.hpp"

namespace pelto {

/// Receives the events the application observer creates and sees that they reach the service.
/// The facade is the one production implementation; tests put in recording doubles.
class EventTracker {
 public:
  /// Called at most once with the batch that was sent, or with why it was not.
  using Completion = std::function<void(const PeltoResult<std::vector<Event>>&)>;

  virtual ~EventTracker() = default;

  /// Hands `events` over; `completion` may be empty. Implementations must not throw.
  virtual void track(const std::vector<Event>& events, Completion completion) = 0;

  /// Whether events are wanted at all now; asked before each activation's events are made, so
  /// that a tracker switched off by the host never even sees them.
  virtual bool acceptsEvents() const { return true; }

  /// One event, no completion. Implementations that override the two-argument form bring
  /// this one into scope with `using EventTracker::track;`.
  void track(const Event& event) { track(std::vector<Event>{event}, nullptr); }

 protected:
  EventTracker() = default;
  EventTracker(const EventTracker&) = default;
  EventTracker& operator=(const EventTracker&) = default;
};

}  // namespace pelto
