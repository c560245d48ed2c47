#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/Event.hpp"
#include "operations/BaseOperation.hpp"

namespace pelto {

/// Sends one batch of tracked events, all of one type, in one request. No delegate.
///
/// Preconditions, in order: a non-empty batch (`noEvents`), one event type (`tooManyEventTypes`),
/// a current credential (`noCredentials`). On success `trackCompletion(success)` runs first (the
/// persistent queue drops the batch), then `completion(success(outgoingEvents))`; on any failure
/// only `completion(failure)`, so the batch stays persisted. Nothing happens once the operation
/// is gone. No resend after `unreachable`; a refused token still re-authenticates.
class EventOperation final : public BaseOperation<std::vector<Event>> {
 public:
  static constexpr std::int64_t RETRY = 0;

  using Completion = std::function<void(PeltoResult<std::vector<Event>>)>;
  using TrackCompletion = std::function<void(PeltoResult<NoResult>)>;

  /// `completion` may be empty.
  static std::shared_ptr<EventOperation> make(std::shared_ptr<CredentialManager> credentials,
                                              std::shared_ptr<PeltoAPIType> api,
                                              std::string advertisingId, std::string appId,
                                              Completion completion,
                                              std::vector<Event> outgoingEvents,
                                              TrackCompletion trackCompletion);

  void start() override;
  std::optional<PeltoError> validateOperation() override;

  const std::vector<Event>& outgoingEvents() const noexcept { return outgoingEvents_; }

 private:
  EventOperation(std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
                 std::string advertisingId, std::string appId, Completion completion,
                 std::vector<Event> outgoingEvents, TrackCompletion trackCompletion);

  const Completion completion_;
  std::function<HTTPResource<NoResult>()> resource_;
  const std::vector<Event> outgoingEvents_;
  const TrackCompletion trackCompletion_;
};

}  // namespace pelto
