// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <mutex>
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
///
/// Until it starts, a newer batch of its type may take the place of its batch
/// (`takeNewerBatch`); from the start on, the batch is fixed.
class EventOperation final : public ServiceOperation<EventOperation, NoResult> {
 public:
  static constexpr std::int64_t RETRY = 0;

  using Completion = std::function<void(PeltoResult<std::vector<Event>>)>;
  using TrackCompletion = std::function<void(PeltoResult<NoResult>)>;

  /// `completion` may be empty.
  EventOperation(Key, std::shared_ptr<const OperationContext> context, Completion completion,
                 std::vector<Event> outgoingEvents, TrackCompletion trackCompletion);

  std::optional<PeltoError> validateOperation() override;

  /// The batch it sends (or would send, if it has not started yet).
  std::vector<Event> outgoingEvents() const;

  /// While the operation has not started: `batch` (of the same type, picked after the one held)
  /// takes the place of the batch held, together with its `trackCompletion`, and `completion`
  /// (may be empty) joins the callers told of the outcome; every caller then receives the batch
  /// that was sent. A later pick holds every event of an earlier one that is still unconfirmed,
  /// since batches are the oldest queued events of their type, so nothing is left behind.
  /// Answers false, and leaves the arguments as they were, once the operation has started or
  /// was cancelled, or when the batch is empty or of another type.
  bool takeNewerBatch(std::vector<Event>& batch, Completion& completion,
                      TrackCompletion& trackCompletion);

 private:
  friend class ServiceOperation;

  // What a newer batch may replace until the operation starts; shared with the request builder.
  struct Batch {
    mutable std::mutex mutex;
    std::shared_ptr<const std::vector<Event>> events;  // shared, not copied, into every send
    TrackCompletion trackCompletion;
    std::vector<Completion> completions;  // the callers', in the order they joined
    bool fixed = false;                   // set when the operation starts

    std::shared_ptr<const std::vector<Event>> current() const;
  };

  EventOperation(Key, std::shared_ptr<const OperationContext> context, std::shared_ptr<Batch> batch);
  void beforeSending();
  void report(const PeltoResult<NoResult>& result);

  const std::shared_ptr<Batch> batch_;
};

}  // namespace pelto
