#include "operations/EventOperation.hpp"

#include <set>
#include <string_view>

namespace pelto {

std::shared_ptr<EventOperation> EventOperation::make(std::shared_ptr<CredentialManager> credentials,
                                                     std::shared_ptr<PeltoAPIType> api,
                                                     std::string advertisingId, std::string appId,
                                                     Completion completion,
                                                     std::vector<Event> outgoingEvents,
                                                     TrackCompletion trackCompletion) {
  return std::shared_ptr<EventOperation>(new EventOperation(
      std::move(credentials), std::move(api), std::move(advertisingId), std::move(appId),
      std::move(completion), std::move(outgoingEvents), std::move(trackCompletion)));
}

EventOperation::EventOperation(std::shared_ptr<CredentialManager> credentials,
                               std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                               std::string appId, Completion completion,
                               std::vector<Event> outgoingEvents, TrackCompletion trackCompletion)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      completion_(std::move(completion)),
      outgoingEvents_(std::move(outgoingEvents)),
      trackCompletion_(std::move(trackCompletion)) {
  // The batch is shared, not copied, into every send.
  resource_ = [manager = credentialManager(), appId = this->appId(),
               events = std::make_shared<const std::vector<Event>>(outgoingEvents_)] {
    return APIDefinition::trackEvents(appId, currentDeviceId(*manager), *events);
  };
}

std::optional<PeltoError> EventOperation::validateOperation() {
  if (outgoingEvents_.empty()) return PeltoError::noEvents();
  std::set<std::string_view> types;
  for (const auto& event : outgoingEvents_) types.insert(event.eventType().name());
  if (types.size() > 1) return PeltoError::tooManyEventTypes();
  return BaseOperation::validateOperation();
}

void EventOperation::start() {
  if (!beginExecuting()) return;
  execute<NoResult>(RETRY, resource_, [weak = weakOf(this)](PeltoResult<NoResult> result) {
    const auto self = weak.lock();
    if (!self) return;
    if (result.isFailure()) {
      if (self->completion_)
        self->completion_(PeltoResult<std::vector<Event>>::failure(result.error()));
      return;
    }
    if (self->trackCompletion_) self->trackCompletion_(PeltoResult<NoResult>::success({}));
    if (self->completion_)
      self->completion_(PeltoResult<std::vector<Event>>::success(self->outgoingEvents_));
  });
}

}  // namespace pelto
