// SPDX-License-Identifier: MIT
// The facade's commands and event tracking: each builds one operation and queues it.
#include <utility>

#include "store/CredentialManager.hpp"
#include "model/Event.hpp"
#include "store/PersistentEventStorage.hpp"
#include "operations/EventOperation.hpp"
#include "operations/InboxMessagesOperation.hpp"
#include "operations/RegisterDeviceOperation.hpp"
#include "operations/RegisterPushOperation.hpp"
#include "operations/UnregisterDeviceOperation.hpp"
#include "operations/UnregisterPushOperation.hpp"
#include "operations/UpdateDeviceOperation.hpp"
#include "pelto/Pelto.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/SystemLog.hpp"

namespace pelto {

template <class Build>
void Pelto::submit(Build&& build) noexcept {
  try {
    enqueue(build());  // built outside the facade's lock: it reads the delegate
  } catch (...) {
    platform::SystemLog::log("PeltoPush: a command could not be queued and was dropped");
  }
}

// Every command reads the delegate once, when it is issued: the operation reports to that one
// even if the host installs another before the outcome arrives.

void Pelto::registerDevice() noexcept {
  submit([&] {
    return RegisterDeviceOperation::make(context_, delegate());
  });
}

void Pelto::unregisterDevice() noexcept {
  submit([&] {
    return UnregisterDeviceOperation::make(context_, delegate());
  });
}

void Pelto::updateDevice(double lat, double lon) noexcept {
  submit([&] {
    return UpdateDeviceOperation::make(context_, delegate(), Location{lat, lon});
  });
}

void Pelto::registerPush() noexcept {
  submit([&] {
    return RegisterPushOperation::make(context_, storage_, delegate());
  });
}

void Pelto::unregisterPush() noexcept {
  submit([&] {
    return UnregisterPushOperation::make(context_, storage_, delegate());
  });
}

void Pelto::getInboxMessages() noexcept {
  submit([&] {
    return InboxMessagesOperation::make(context_, delegate());
  });
}

template <class Done, class TrackDone>
void Pelto::submitEvents(std::vector<Event> batch, Done done, TrackDone trackCompletion) noexcept {
  submit([&] {
    return EventOperation::make(context_, std::move(done),
                                std::move(batch), std::move(trackCompletion));
  });
}

void Pelto::track(const std::vector<Event>& events, TrackCompletion completion) noexcept {
  try {
    if (!isTrackingEnabled()) return;  // consent withdrawn: nothing stored, nothing sent
    eventStorage_->tracking(events, [&](std::vector<Event> batch,
                                        PersistentEventStorage::Completion trackCompletion) {
      EventOperation::Completion done;
      if (completion) {
        done = [completion = std::move(completion)](PeltoResult<std::vector<Event>> result) {
          completion(result);
        };
      }
      submitEvents(std::move(batch), std::move(done), std::move(trackCompletion));
    });
  } catch (...) {
    // The events that were stored stay stored and go out with the next ones of their type.
    platform::SystemLog::log("PeltoPush: events could not be tracked now");
  }
}

void Pelto::trackBacklog(TrackedEventType type) noexcept {
  try {
    if (!isTrackingEnabled()) return;  // the stored events wait until tracking is back on
    eventStorage_->sendBacklog(type, [&](std::vector<Event> batch,
                                         PersistentEventStorage::Completion trackCompletion) {
      submitEvents(std::move(batch), EventOperation::Completion{}, std::move(trackCompletion));
    });
  } catch (...) {
    platform::SystemLog::log("PeltoPush: queued events could not be sent now");
  }
}

void Pelto::enqueue(std::shared_ptr<platform::Operation> operation) {
  // Released after the unlock: dropping the last reference to a finished operation releases
  // its delegate, whose destructor is the host's code and may call back into the facade.
  std::vector<std::shared_ptr<platform::Operation>> pending;
  std::lock_guard lock(mutex_);
  if (!queue_) {
    auto queue = std::make_shared<platform::OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    queue_ = std::move(queue);
  }
  // Dependency and addition under one lock, so concurrent commands keep the chain in order.
  pending = queue_->operations();
  if (!pending.empty()) operation->addDependency(pending.back());
  queue_->addOperation(std::move(operation));
}

}  // namespace pelto
