// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/APIDefinition.hpp"
#include "http/HTTPResource.hpp"
#include "http/ResourceResult.hpp"
#include "operations/ForgetRegistration.hpp"
#include "operations/OperationContext.hpp"
#include "operations/PeltoQueueConstant.hpp"
#include "operations/PeltoQueueOperation.hpp"
#include "model/Device.hpp"
#include "model/PeltoCredential.hpp"
#include "pelto/PeltoError.hpp"
#include "pelto/PeltoResult.hpp"
#include "platform/GlobalQueue.hpp"
#include "platform/RandomSource.hpp"
#include "platform/SystemLog.hpp"
#include "platform/TestHarness.hpp"

namespace pelto {

/// The base of every service call: one request cycle shared by all operations.
///
/// `execute` checks the preconditions, sends the request with the current token and then
///  - on `unauthorized` re-authenticates (a device update that answers a fresh credential, stored
///    as the current one) and sends again with the same budget, at most
///    `PeltoQueueConstant::MAX_REAUTHENTICATION` times per chain; the refusal that follows the
///    last re-authentication is the outcome (`other("unauthorized")`);
///  - on `unreachable` with budget left waits 0 to 14 whole seconds (drawn from the random source,
///    scheduled on `GlobalQueue::background()`; no wait under a test runner) and sends again with
///    one less;
///  - otherwise converts the outcome, hands it to the completion and calls `finish`.
///
/// An exception while handling an answer (a conversion that runs out of memory, a send that
/// cannot be built) ends the chain the same way with `other(...)`: one completion, then
/// `finish`, so the queue goes on. Each chain delivers at most once whatever happens.
///
/// Holding rules: the callbacks given to the gateway and to the timer hold the operation weakly.
/// When the operation is gone before an answer arrives, no resend and no re-authentication
/// happen and `finish` is not called; a final outcome still goes to the completion, whose own
/// weak reference decides what happens without the operation (only the storage effects that must
/// happen regardless; never a delegate call). The callback that waits for a re-authentication
/// holds the operation strongly.
///
/// Threads: the first send happens on the caller of `start`; everything after it runs on the
/// thread that delivers the answer (HTTP callback thread or the background queue). The steps of
/// one chain never overlap, so the chain's state travels in the callbacks rather than in fields.
template <class T>
class BaseOperation : public PeltoQueueOperation {
 public:
  using Value = T;

  /// Fixed at construction: the requests of the concrete operations capture it too.
  const std::shared_ptr<CredentialManager>& credentialManager() const noexcept {
    return context_->credentials;
  }

  /// Where the resend wait is drawn from; `RandomSource::system()` unless replaced (tests).
  void setRandomSource(std::shared_ptr<platform::RandomSource> source) {
    if (!source) return;
    std::lock_guard lock(mutex_);
    random_ = std::move(source);
  }

  /// The precondition check: `noCredentials` when no current credential is stored.
  virtual std::optional<PeltoError> validateOperation() {
    if (!credentialManager()->currentCredential()) return PeltoError::noCredentials();
    return std::nullopt;
  }

  /// Runs one request cycle (see the class comment). A `retry` above `MAX_RETRY` counts as
  /// `MAX_RETRY`, a negative one as 0. Returns once the request is handed to the gateway;
  /// only a failed precondition calls `completion` and `finish` before it returns.
  template <class U>
  void execute(std::int64_t retry, std::function<HTTPResource<U>()> resource,
               std::function<void(PeltoResult<U>)> completion) {
    const Step first{retry, PeltoQueueConstant::MAX_REAUTHENTICATION,
                     std::make_shared<std::atomic<bool>>(false)};
    guarded<U>(first, completion, [&] { run<U>(first, std::move(resource), completion); });
  }

 protected:
  explicit BaseOperation(std::shared_ptr<const OperationContext> context)
      : context_(std::move(context)) {}

  const std::shared_ptr<const OperationContext>& context() const noexcept { return context_; }
  const std::string& appId() const noexcept { return context_->appId; }

  /// The current credential's device identifier, or `NONE` when there is no credential.
  static std::string currentDeviceId(const CredentialManager& manager) {
    const auto credential = manager.currentCredential();
    return credential ? credential->deviceId() : std::string(PeltoQueueConstant::NONE);
  }
  const std::string& advertisingId() const noexcept { return context_->advertisingId; }

  /// The base `start`; false, with nothing written, when the operation is already executing, so
  /// a second `start` cannot begin a second chain.
  bool beginExecuting() {
    if (isExecuting()) return false;
    PeltoQueueOperation::start();
    return true;
  }

  /// The end of a chain: the completion first, then `finish`. The completion runs host code (the
  /// delegate, a caller's completion); should it throw, the exception stops here, so that
  /// `finish` still lets the queue go on instead of waiting for this operation for ever.
  template <class U>
  void deliver(const std::function<void(PeltoResult<U>)>& completion, PeltoResult<U> result) {
    callHostCode(completion, std::move(result));
    finish();
  }

  /// Calls `callback` (host code, may be empty) with `argument`; an exception it throws stops
  /// here, with a line in the system log.
  template <class Callback, class Argument>
  static void callHostCode(const Callback& callback, Argument&& argument) {
    if (!callback) return;
    try {
      callback(std::forward<Argument>(argument));
    } catch (...) {
      platform::SystemLog::log("PeltoPush: an exception thrown by a callback was dropped");
    }
  }

  /// A weak reference of the concrete type, for callbacks that must not keep the operation alive.
  template <class Self>
  static std::weak_ptr<Self> weakOf(Self* self) {
    return std::static_pointer_cast<Self>(self->weak_from_this().lock());
  }

 private:
  /// What changes from one send of a chain to the next, and what the chain's sends share.
  struct Step {
    std::int64_t budget;
    int reauthenticationsLeft;
    std::shared_ptr<std::atomic<bool>> ended;  ///< set by the one delivery of the chain
  };

  /// The failure reported when handling an answer threw. Never throws itself: under memory
  /// exhaustion the reason may come out empty.
  static PeltoError failureOf(std::exception_ptr exception) noexcept {
    try {
      try {
        std::rethrow_exception(exception);
      } catch (const std::bad_alloc&) {
        return toPeltoError(ResourceError::other(std::make_error_code(std::errc::not_enough_memory)));
      } catch (...) {
        return toPeltoError(ResourceError::other());
      }
    } catch (...) {
      return PeltoError::other(std::string());
    }
  }

  /// The chain's single delivery; later ones (possible only after an exception) do nothing.
  template <class U>
  void end(const Step& step, const std::function<void(PeltoResult<U>)>& completion,
           PeltoResult<U> result) {
    if (step.ended->exchange(true)) return;
    deliver<U>(completion, std::move(result));
  }

  /// Runs one step of the chain; should it throw, the chain ends with a failure and `finish`.
  template <class U, class Body>
  void guarded(const Step& step, const std::function<void(PeltoResult<U>)>& completion,
               Body&& body) noexcept {
    try {
      body();
      return;
    } catch (...) {
      if (step.ended->exchange(true)) return;  // delivered already: nothing left to end
      platform::SystemLog::log("PeltoPush: an answer could not be handled; the operation fails");
      auto failure = PeltoResult<U>::failure(failureOf(std::current_exception()));
      try {
        deliver<U>(completion, std::move(failure));
      } catch (...) {
        // Only `finish`'s observers could throw here; the queue has heard of the end by now.
      }
    }
  }

  template <class U>
  void run(Step step, std::function<HTTPResource<U>()> resource,
           std::function<void(PeltoResult<U>)> completion) {
    if (step.ended->load()) return;  // ended by an exception while this send was pending
    if (auto error = validateOperation()) {
      end<U>(step, completion, PeltoResult<U>::failure(std::move(*error)));
      return;
    }
    step.budget = std::clamp<std::int64_t>(step.budget, 0, PeltoQueueConstant::MAX_RETRY);
    std::optional<std::string> token;
    if (auto credential = credentialManager()->currentCredential()) token = credential->authToken();

    std::weak_ptr<BaseOperation> weak = weakOf(this);
    HTTPResource<U> request = resource();
    context_->api->template request<U>(std::move(token), std::move(request),
                              [weak, step, resource, completion](ResourceResult<U> result) {
                                auto self = weak.lock();
                                if (!self) {
                                  if (!isFinal(result, step) || !completion) return;
                                  if (step.ended->exchange(true)) return;
                                  try {
                                    completion(toPeltoResult(std::move(result)));
                                  } catch (...) {
                                    platform::SystemLog::log(
                                        "PeltoPush: an answer could not be handled after its "
                                        "operation was released");
                                  }
                                  return;
                                }
                                self->template guarded<U>(step, completion, [&] {
                                  self->template answer<U>(step, resource, completion,
                                                           std::move(result));
                                });
                              });
  }

  /// A failure that ends the chain whatever else holds: neither re-authentication nor resend.
  template <class U>
  static bool isFinal(const ResourceResult<U>& result, Step step) {
    if (result.isSuccess()) return true;
    const auto code = result.error().code();
    if (code == ResourceError::Code::unauthorized) return step.reauthenticationsLeft <= 0;
    if (code == ResourceError::Code::unreachable) return step.budget <= 0;
    return true;
  }

  template <class U>
  void answer(Step step, std::function<HTTPResource<U>()> resource,
              std::function<void(PeltoResult<U>)> completion, ResourceResult<U> result) {
    if (isFinal(result, step)) {
      end<U>(step, completion, toPeltoResult(std::move(result)));
      return;
    }
    if (result.error().code() == ResourceError::Code::unauthorized) {
      reauthenticate<U>(step, std::move(resource), std::move(completion));
      return;
    }
    resendLater<U>(Step{step.budget - 1, step.reauthenticationsLeft, step.ended},
                   std::move(resource), std::move(completion));
  }

  template <class U>
  void reauthenticate(Step step, std::function<HTTPResource<U>()> resource,
                      std::function<void(PeltoResult<U>)> completion) {
    // Held strongly: the chain resumes after the fresh credential even if nobody else holds us.
    auto self = std::static_pointer_cast<BaseOperation>(weak_from_this().lock());
    --step.reauthenticationsLeft;
    updateDeviceToken([self, step, resource = std::move(resource),
                       completion = std::move(completion)](PeltoResult<PeltoCredential> fresh) {
      self->template guarded<U>(step, completion, [&] {
        if (fresh.isSuccess()) {
          self->template run<U>(step, resource, completion);  // same budget
        } else {
          self->template end<U>(step, completion, PeltoResult<U>::failure(fresh.error()));
        }
      });
    });
  }

  template <class U>
  void resendLater(Step step, std::function<HTTPResource<U>()> resource,
                   std::function<void(PeltoResult<U>)> completion) {
    if (platform::TestHarness::isActive()) {
      run<U>(step, std::move(resource), std::move(completion));
      return;
    }
    std::shared_ptr<platform::RandomSource> random;
    {
      std::lock_guard lock(mutex_);
      random = random_;
    }
    const auto wait = std::chrono::seconds(random->uniform(PeltoQueueConstant::MAX_SEC));
    std::weak_ptr<BaseOperation> weak = weakOf(this);
    platform::GlobalQueue::background().asyncAfter(
        wait, [weak, step, resource = std::move(resource), completion = std::move(completion)] {
          if (auto self = weak.lock()) {
            self->template guarded<U>(step, completion,
                                      [&] { self->template run<U>(step, resource, completion); });
          }
        });
  }


  /// Obtains a fresh credential with a device update sent with the refused token, and makes it
  /// the current one (also recorded among all credentials). A fresh credential the store does
  /// not take fails with `other("credential not stored")`. When the service refuses the update
  /// itself (401), the credential can never be used again (the device was unregistered, or its
  /// token replaced by an answer that never got stored, as when the host was killed before the
  /// answer was handled): it is forgotten, so that the next registration makes a new device
  /// rather than every later request being refused.
  void updateDeviceToken(std::function<void(PeltoResult<PeltoCredential>)> completion) {
    auto manager = credentialManager();
    auto credential = manager->currentCredential();
    if (!credential) {
      completion(PeltoResult<PeltoCredential>::failure(PeltoError::noCredentials()));
      return;
    }
    const Device device(advertisingId());
    std::weak_ptr<BaseOperation> weak = weakOf(this);
    context_->api->template request<PeltoCredential>(
        credential->authToken(),
        APIDefinition::updateDevice(appId(), credential->deviceId(), device),
        [weak, manager, context = context_, refused = *credential,
         completion = std::move(completion)](ResourceResult<PeltoCredential> result) {
          // The completion ends the chain, so it must run even when storing or converting fails.
          auto fresh = PeltoResult<PeltoCredential>::failure(PeltoError::noCredentials());
          try {
            // Like every credential write, only while the operation exists; a later request
            // meets the same refusal otherwise.
            if (!result.isSuccess() && result.error().code() == ResourceError::Code::unauthorized &&
                weak.lock()) {
              forgetRefusedCredential(*manager, *context->flags(), refused);
            }
            // The service has replaced the refused token by now: a fresh credential that is not
            // stored ends the chain, as a resend could only carry the replaced token.
            if (result.isSuccess() && weak.lock() && !manager->setCurrentCredential(result.value())) {
              completion(PeltoResult<PeltoCredential>::failure(PeltoError::other("credential not stored")));
              return;
            }
            if (result.isSuccess() && weak.lock()) manager->addCredential(result.value());
            fresh = toPeltoResult(std::move(result));
          } catch (...) {
            fresh = PeltoResult<PeltoCredential>::failure(failureOf(std::current_exception()));
          }
          completion(std::move(fresh));
        });
  }

  const std::shared_ptr<const OperationContext> context_;
  mutable std::mutex mutex_;  // guards random_
  std::shared_ptr<platform::RandomSource> random_ = platform::RandomSource::system();
};

}  // namespace pelto
