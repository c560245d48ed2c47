// SPDX-License-Identifier: MIT
#include "operations/EventOperation.hpp"

#include <set>
#include <string_view>

namespace pelto {

EventOperation::EventOperation(Key key, std::shared_ptr<const OperationContext> context,
                               Completion completion, std::vector<Event> outgoingEvents,
                               TrackCompletion trackCompletion)
    : EventOperation(key, std::move(context), std::move(completion),
                     std::make_shared<const std::vector<Event>>(std::move(outgoingEvents)),
                     std::move(trackCompletion)) {}

EventOperation::EventOperation(Key, std::shared_ptr<const OperationContext> context,
                               Completion completion, SharedEvents outgoingEvents,
                               TrackCompletion trackCompletion)
    : ServiceOperation(context, nullptr,
                       [manager = context->credentials, appId = context->appId,
                        events = outgoingEvents] {
                         return APIDefinition::trackEvents(appId, currentDeviceId(*manager), *events);
                       }),
      completion_(std::move(completion)),
      outgoingEvents_(std::move(outgoingEvents)),
      trackCompletion_(std::move(trackCompletion)) {}

std::optional<PeltoError> EventOperation::validateOperation() {
  if (outgoingEvents_->empty()) return PeltoError::noEvents();
  std::set<std::string_view> types;
  for (const auto& event : *outgoingEvents_) types.insert(event.eventType().name());
  if (types.size() > 1) return PeltoError::tooManyEventTypes();
  // Checked when the batch is about to go, not when it was queued: a batch queued just before
  // the host turned tracking off stays stored instead of leaving.
  if (!context()->trackingEnabled()) return PeltoError::other("tracking is off");
  return BaseOperation::validateOperation();
}

void EventOperation::report(const PeltoResult<NoResult>& result) {
  if (result.isFailure()) {
    if (completion_) completion_(PeltoResult<std::vector<Event>>::failure(result.error()));
    return;
  }
  if (trackCompletion_) trackCompletion_(PeltoResult<NoResult>::success({}));
  if (completion_) completion_(PeltoResult<std::vector<Event>>::success(*outgoingEvents_));
}

}  // namespace pelto
