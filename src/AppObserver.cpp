/*
 * Turns the platform's "application became active" notification into launch and clickthru events
 * for a weakly held event tracker. The constructor registers a callback that captures this and
 * keeps the returned token. setLastNotification stores a push, and the next activation consumes
 * it. The tracker pointer and the pending push share one mutex, and the tracker is called only
 * after that lock is released.
 */
#include "AppObserver.hpp"

#include <algorithm>
#include <utility>

#include "pelto/platform/Notification.hpp"

namespace pelto {

AppObserver::AppObserver(std::vector<TrackedEventType> trackedEventTypes, double clickthruThreshold,
                         platform::NotificationCenter& center)
    : trackedEventTypes_(std::move(trackedEventTypes)), clickthruThreshold_(clickthruThreshold) {
  // The callback captures this, so each posted activation runs applicationDidBecomeActive on this
  // object.
  token_ = center.addObserver(std::string(platform::applicationDidBecomeActiveNotification),
                              [this](const platform::Notification&) { applicationDidBecomeActive(); });
}

// Held weakly: the observer never keeps the tracker alive, and hand does nothing once the tracker
// is gone.
void AppObserver::setEventTracker(std::weak_ptr<EventTracker> tracker) {
  std::lock_guard lock(mutex_);
  tracker_ = std::move(tracker);
}

// Promotes the weak pointer under the lock; the result is empty when the tracker was never set or
// has been destroyed.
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
  if (tracks(TrackedEventType::launch)) hand(Event(TrackedEventType::launch, nlohmann::json::object()));

  // The launch event is sent before the push is taken. The push is swapped out under the lock, so
  // two activations cannot both report a clickthru for the same push.
  std::optional<PushRecord> record;
  {
    std::lock_guard lock(mutex_);
    record.swap(lastNotification_);
  }
  // Cleared whether or not clickthrus are tracked; its age is not consulted.
  if (record && tracks(TrackedEventType::clickthru)) {
    hand(Event(TrackedEventType::clickthru, clickthruProperties(record->userInfo)));
  }
}

// Linear search over the configured types; a type listed twice still yields one event per
// activation.
bool AppObserver::tracks(TrackedEventType type) const noexcept {
  return std::find(trackedEventTypes_.begin(), trackedEventTypes_.end(), type) !=
         trackedEventTypes_.end();
}

void AppObserver::hand(const Event& event) const {
  // Called outside the lock: the tracker writes storage and queues work, and may hand a payload
  // back to this observer.
  if (auto tracker = eventTracker()) tracker->track(event);
}

// Example: {"client_app_data": {"a": 1}, "message_uid": "m7"} gives {"a": 1, "message_uid": "m7"},
// and the top-level uid overwrites any message_uid inside client_app_data. Input that is not an
// object gives an empty object.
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
