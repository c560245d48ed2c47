// SPDX-License-Identifier: MIT
#include "operations/EventOperation.hpp"

#include <set>
#include <string_view>
#include <utility>

namespace pelto {

// The single caller's batch, track completion and completion are wrapped in a fresh shared Batch
// by a lambda invoked at once, so the request builder and takeNewerBatch work on the same object.
EventOperation::EventOperation(Key key, std::shared_ptr<const OperationContext> context,
                               Completion completion, std::vector<Event> outgoingEvents,
                               TrackCompletion trackCompletion)
    : EventOperation(key, std::move(context), [&] {
        auto batch = std::make_shared<Batch>();
        batch->events = std::make_shared<const std::vector<Event>>(std::move(outgoingEvents));
        batch->trackCompletion = std::move(trackCompletion);
        batch->completions.push_back(std::move(completion));
        return batch;
      }()) {}

// The request builder keeps the Batch alive and reads current() at each send, so a batch swapped
// in before the start is the one that goes out.
EventOperation::EventOperation(Key, std::shared_ptr<const OperationContext> context,
                               std::shared_ptr<Batch> batch)
    : ServiceOperation(context, nullptr,
                       [manager = context->credentials, appId = context->appId, batch] {
                         return APIDefinition::trackEvents(appId, currentDeviceId(*manager),
                                                           *batch->current());
                       }),
      batch_(std::move(batch)) {}

std::vector<Event> EventOperation::outgoingEvents() const { return *batch_->current(); }

// Returns the shared vector taken under the mutex; a caller keeps that snapshot even if
// takeNewerBatch replaces events afterwards.
std::shared_ptr<const std::vector<Event>> EventOperation::Batch::current() const {
  std::lock_guard lock(mutex);
  return events;
}

bool EventOperation::takeNewerBatch(std::vector<Event>& batch, Completion& completion,
                                    TrackCompletion& trackCompletion) {
  // An empty batch is refused before locking, with nothing moved out of the arguments.
  if (batch.empty()) return false;
  // The replaced batch and its queue completion are let go after the unlock.
  std::shared_ptr<const std::vector<Event>> replacedEvents;
  TrackCompletion replaced;
  std::lock_guard lock(batch_->mutex);
  const auto& held = *batch_->events;
  // Only the first events' names are compared, since validateOperation demands one type per batch;
  // for example, a held batch starting with "purchase" refuses a newer one starting with "view".
  if (batch_->fixed || isCancelled() || held.empty() ||
      held.front().eventType().name() != batch.front().eventType().name()) {
    return false;
  }
  // Nothing is moved out of the caller's arguments before every check has passed, so a false
  // answer leaves them intact.
  replacedEvents = std::exchange(batch_->events, std::make_shared<const std::vector<Event>>(std::move(batch)));
  replaced = std::exchange(batch_->trackCompletion, std::move(trackCompletion));
  batch_->completions.push_back(std::move(completion));
  return true;
}

void EventOperation::beforeSending() {
  std::lock_guard lock(batch_->mutex);
  // Written under the same mutex as takeNewerBatch, so a replacement lands either wholly before
  // the send or not at all.
  batch_->fixed = true;
}

std::optional<PeltoError> EventOperation::validateOperation() {
  // Taken once, so every check below looks at the same vector.
  const auto outgoing = batch_->current();
  if (outgoing->empty()) return PeltoError::noEvents();
  std::set<std::string_view> types;
  for (const auto& event : *outgoing) types.insert(event.eventType().name());
  if (types.size() > 1) return PeltoError::tooManyEventTypes();
  // Checked when the batch is about to go, not when it was queued: a batch queued just before
  // the host turned tracking off stays stored instead of leaving.
  if (!context()->trackingEnabled()) return PeltoError::other("tracking is off");
  // The base's checks, including the credential, come after the batch checks.
  return BaseOperation::validateOperation();
}

void EventOperation::report(const PeltoResult<NoResult>& result) {
  std::shared_ptr<const std::vector<Event>> events;
  TrackCompletion trackCompletion;
  std::vector<Completion> completions;
  {
    // Everything is copied under the lock, and host code is called only after the lock is
    // released.
    std::lock_guard lock(batch_->mutex);
    events = batch_->events;
    trackCompletion = batch_->trackCompletion;
    completions = batch_->completions;
  }
  // On failure trackCompletion is skipped, so the queue keeps the batch.
  if (result.isFailure()) {
    const auto failure = PeltoResult<std::vector<Event>>::failure(result.error());
    // Each caller's completion on its own: one that throws does not keep the others untold.
    for (const auto& completion : completions) callHostCode(completion, failure);
    return;
  }
  // Runs before the completions, so the queue has dropped the batch before any caller hears of
  // success.
  if (trackCompletion) trackCompletion(PeltoResult<NoResult>::success({}));
  const auto success = PeltoResult<std::vector<Event>>::success(*events);
  for (const auto& completion : completions) callHostCode(completion, success);
}

}  // namespace pelto
