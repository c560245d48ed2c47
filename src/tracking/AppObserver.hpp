// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracking/EventTracker.hpp"
#include "pelto/TrackedEventType.hpp"
#include "pelto/platform/Date.hpp"
#include "pelto/platform/NotificationCenter.hpp"

namespace pelto {

/// Turns each activation of the application into events: a launch, and a clickthru when the
/// host handed over a push payload since the previous activation. Only the tracked types are
/// created; each event goes to the tracker on its own (launch first). None is made when there is
/// no tracker or the tracker accepts no events; the recorded payload is consumed either way.
///
/// Listens to its notification centre from construction until destruction; once the destructor
/// has returned no handler of this observer runs any more. Thread-safe: the recorded payload is
/// taken and cleared in one step, so a payload handed over while an activation is being handled
/// is either reported by that activation or kept for the next one, never lost or reported twice.
class AppObserver {
 public:
  /// A push payload as the host received it, with the time of receipt.
  struct PushRecord {
    nlohmann::json userInfo;
    platform::Date timestamp;
  };

  /// `clickthruThreshold` is carried but consulted by no rule: every recorded payload yields a
  /// clickthru, whatever its age.
  AppObserver(std::vector<TrackedEventType> trackedEventTypes, double clickthruThreshold,
              platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~AppObserver() = default;

  AppObserver(const AppObserver&) = delete;
  AppObserver& operator=(const AppObserver&) = delete;

  const std::vector<TrackedEventType>& trackedEventTypes() const noexcept { return trackedEventTypes_; }
  double clickthruThreshold() const noexcept { return clickthruThreshold_; }

  /// Held weakly: the tracker (the facade) owns this observer.
  void setEventTracker(std::weak_ptr<EventTracker> tracker);
  std::shared_ptr<EventTracker> eventTracker() const;

  /// Replaces the recorded payload (or clears it with no value).
  void setLastNotification(std::optional<PushRecord> record);
  std::optional<PushRecord> lastNotification() const;

  /// The activation handler; the notification's content is not read.
  void applicationDidBecomeActive();

 private:
  bool tracks(TrackedEventType type) const noexcept;
  static nlohmann::json clickthruProperties(const nlohmann::json& userInfo);

  const std::vector<TrackedEventType> trackedEventTypes_;
  const double clickthruThreshold_;

  mutable std::mutex mutex_;  // guards tracker_ and lastNotification_
  std::weak_ptr<EventTracker> tracker_;
  std::optional<PushRecord> lastNotification_;

  // Last, so that it is destroyed first: its removal waits for handlers running elsewhere, which
  // read the members above.
  platform::NotificationCenter::ObserverToken token_;
};

}  // namespace pelto
