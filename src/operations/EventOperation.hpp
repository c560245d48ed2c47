// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "model/Event.hpp"
#include "operations/ServiceOperation.hpp"

namespace pelto {

/// Sends one batch of tracked events, all of one type, in one request. No delegate.
///
/// Preconditions, in order: a non-empty batch (`noEvents`), one event type (`tooManyEventTypes`),
/// tracking switched on in the flags' store (`other("tracking is off")`), a current credential
/// (`noCredentials`). On success `trackCompletion(success)` runs first (the
/// persistent queue drops the batch), then `completion(success(outgoingEvents))`; on any failure
/// only `completion(failure)`, so the batch stays persisted. Nothing happens once the operation
/// is gone. No resend after `unreachable`; a refused token still re-authenticates.
class EventOperation final : public ServiceOperation<EventOperation, NoResult> {
 public:
  static constexpr std::int64_t RETRY = 0;

  using Completion = std::function<void(PeltoResult<std::vector<Event>>)>;
  using TrackCompletion = std::function<void(PeltoResult<NoResult>)>;

  /// `completion` may be empty.
  EventOperation(Key, std::shared_ptr<const OperationContext> context, Completion completion,
                 std::vector<Event> outgoingEvents, TrackCompletion trackCompletion);

  std::optional<PeltoError> validateOperation() override;

  const std::vector<Event>& outgoingEvents() const noexcept { return *outgoingEvents_; }

 private:
  friend class ServiceOperation;
  using SharedEvents = std::shared_ptr<const std::vector<Event>>;
  EventOperation(Key, std::shared_ptr<const OperationContext> context, Completion completion,
                 SharedEvents outgoingEvents, TrackCompletion trackCompletion);
  void report(const PeltoResult<NoResult>& result);

  const Completion completion_;
  const SharedEvents outgoingEvents_;  // shared, not copied, into every send
  const TrackCompletion trackCompletion_;
};

}  // namespace pelto
