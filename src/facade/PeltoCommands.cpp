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

// The batch `pick` hands out (the event queue's tracking or backlog call) is queued as an event
// operation. Picks are serialised, so that a newer batch is never queued before an older one.
template <class Pick>
void Pelto::sendEvents(Pick&& pick, EventOperation::Completion done) {
  std::vector<std::shared_ptr<platform::Operation>> pending;  // released after the unlock
  std::lock_guard picking(pickingMutex_);
  pick([&](std::vector<Event> batch, EventOperation::TrackCompletion trackCompletion) {
    std::lock_guard lock(mutex_);
    pending = queueOperations();
    // The last operation queued, an event operation of this type that has not started, takes
    // this newer batch in place of its own: the newer one holds every event of the older that is
    // still unconfirmed (batches are the oldest queued events), nothing was queued between them,
    // so one request does what two would. A host that activates while a command waits out its
    // resends so holds one unsent batch, not one per activation.
    if (!pending.empty()) {
      const auto last = std::dynamic_pointer_cast<EventOperation>(pending.back());
      if (last && last->takeNewerBatch(batch, done, trackCompletion)) return;
    }
    append(EventOperation::make(context_, std::move(done), std::move(batch), std::move(trackCompletion)),
           pending);
  });
}

void Pelto::track(const std::vector<Event>& events, TrackCompletion completion) noexcept {
  try {
    if (!isTrackingEnabled()) return;  // consent withdrawn: nothing stored, nothing sent
    EventOperation::Completion done;
    if (completion) {
      done = [completion = std::move(completion)](PeltoResult<std::vector<Event>> result) {
        completion(result);
      };
    }
    sendEvents([&](const PersistentEventStorage::Callback& place) { eventStorage_->tracking(events, place); },
               std::move(done));
  } catch (...) {
    // The events that were stored stay stored and go out with the next ones of their type.
    platform::SystemLog::log("PeltoPush: events could not be tracked now");
  }
}

void Pelto::trackBacklog(TrackedEventType type) noexcept {
  try {
    if (!isTrackingEnabled()) return;  // the stored events wait until tracking is back on
    sendEvents([&](const PersistentEventStorage::Callback& place) { eventStorage_->sendBacklog(type, place); },
               EventOperation::Completion{});
  } catch (...) {
    platform::SystemLog::log("PeltoPush: queued events could not be sent now");
  }
}

void Pelto::enqueue(std::shared_ptr<platform::Operation> operation) {
  // Released after the unlock: dropping the last reference to a finished operation releases
  // its delegate, whose destructor is the host's code and may call back into the facade.
  std::vector<std::shared_ptr<platform::Operation>> pending;
  std::lock_guard lock(mutex_);
  pending = queueOperations();
  append(std::move(operation), pending);
}

std::vector<std::shared_ptr<platform::Operation>> Pelto::queueOperations() {
  if (!queue_) {
    auto queue = std::make_shared<platform::OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    queue_ = std::move(queue);
  }
  return queue_->operations();
}

void Pelto::append(std::shared_ptr<platform::Operation> operation,
                   const std::vector<std::shared_ptr<platform::Operation>>& pending) {
  // Dependency and addition under one lock, so concurrent commands keep the chain in order.
  if (!pending.empty()) operation->addDependency(pending.back());
  queue_->addOperation(std::move(operation));
}

}  // namespace pelto
