// SPDX-License-Identifier: MIT
#include "tracking/AppObserver.hpp"

#include <algorithm>
#include <utility>

#include "pelto/platform/Notification.hpp"

namespace pelto {

AppObserver::AppObserver(std::vector<TrackedEventType> trackedEventTypes, double clickthruThreshold,
                         platform::NotificationCenter& center)
    : trackedEventTypes_(std::move(trackedEventTypes)), clickthruThreshold_(clickthruThreshold) {
  token_ = center.addObserver(std::string(platform::applicationDidBecomeActiveNotification),
                              [this](const platform::Notification&) { applicationDidBecomeActive(); });
}

void AppObserver::setEventTracker(std::weak_ptr<EventTracker> tracker) {
  std::lock_guard lock(mutex_);
  tracker_ = std::move(tracker);
}

std::shared_ptr<EventTracker> AppObserver::eventTracker() const {
  std::lock_guard lock(mutex_);
  return tracker_.lock();
}

void AppObserver::setLastNotification(std::optional<PushRecord> record) {
  std::lock_guard lock(mutex_);
  lastNotification_ = std::move(record);
}

std::optional<AppObserver::PushRecord> AppObserver::lastNotification() const {
  std::lock_guard lock(mutex_);
  return lastNotification_;
}

void AppObserver::applicationDidBecomeActive() {
  // Everything is read before the first hand-over: handing an event to the facade may release
  // the facade's last owner, and with it this observer, so no member is touched afterwards.
  const bool launch = tracks(TrackedEventType::launch);
  const bool clickthru = tracks(TrackedEventType::clickthru);
  std::shared_ptr<EventTracker> tracker;
  std::optional<PushRecord> record;
  {
    std::lock_guard lock(mutex_);
    tracker = tracker_.lock();
    // Cleared whether or not clickthrus are tracked; its age is not consulted.
    record.swap(lastNotification_);
  }
  if (!tracker) return;  // the events would be dropped
  // Switched off: the payload is still consumed, so a tap made while off is never reported later.
  if (!tracker->acceptsEvents()) return;
  if (launch) tracker->track(Event(TrackedEventType::launch, nlohmann::json::object()));
  if (record && clickthru) tracker->track(Event(TrackedEventType::clickthru, clickthruProperties(record->userInfo)));
}

bool AppObserver::tracks(TrackedEventType type) const noexcept {
  return std::find(trackedEventTypes_.begin(), trackedEventTypes_.end(), type) !=
         trackedEventTypes_.end();
}

nlohmann::json AppObserver::clickthruProperties(const nlohmann::json& userInfo) {
  auto properties = nlohmann::json::object();
  if (!userInfo.is_object()) return properties;
  if (const auto data = userInfo.find("client_app_data"); data != userInfo.end() && data->is_object()) {
    properties = *data;
  }
  if (const auto uid = userInfo.find("message_uid"); uid != userInfo.end() && uid->is_string()) {
    properties["message_uid"] = *uid;
  }
  return properties;
}

}  // namespace pelto
