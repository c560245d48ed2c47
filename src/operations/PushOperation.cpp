/*
 * Builds a push operation from its collaborators, starts it with its resend budget, and checks for
 * a stored push token before the base checks. It also builds the one completion handler that
 * records the push flag on success and then tells the delegate. That handler holds only a weak
 * reference to the operation, so the flag is recorded even once the operation is gone, while the
 * delegate hears the outcome only if the operation still exists.
 */
#include "operations/PushOperation.hpp"

#include "store/LocalStorageKeys.hpp"

namespace pelto {

PushOperation::PushOperation(std::shared_ptr<CredentialManager> credentials,
                             std::shared_ptr<LocalStorageType> storage,
                             std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                             std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate,
                             std::function<HTTPResource<NoResult>()> resource,
                             FlagEffect onSuccess, DelegateCallback report)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      storage_(std::move(storage)),
      delegate_(std::move(delegate)),
      resource_(std::move(resource)),
      onSuccess_(onSuccess),
      report_(report) {}

void PushOperation::start() {
  if (!beginExecuting()) return;
  // The same handler from completionHandler is passed on each start.
  execute<NoResult>(RETRY, resource_, completionHandler());
}

std::optional<PeltoError> PushOperation::validateOperation() {
  const auto token = storage_->get(LocalStorageKeys::pushToken);
  // A missing token is reported before any credential problem.
  if (!token) return PeltoError::noPushToken();
  if (auto error = BaseOperation::validateOperation()) return error;
  return validateToken(*token);
}

// Accepts any stored token.
std::optional<PeltoError> PushOperation::validateToken(const std::string&) const {
  return std::nullopt;
}

std::function<void(PeltoResult<NoResult>)> PushOperation::completionHandler() {
  // call_once builds the handler at most once per operation; later calls return the same function.
  std::call_once(handlerOnce_, [this] {
    // Copies of the flag effect and callback, plus a weak reference, so the handler never keeps
    // the operation alive.
    handler_ = [weak = weakOf(this), onSuccess = onSuccess_,
                report = report_](PeltoResult<NoResult> result) {
      const auto self = weak.lock();
      std::optional<std::error_code> error;
      if (result.isSuccess()) {
        // The service's state changed, whoever still waits for the answer.
        if (!onSuccess()) error = PeltoError::other("push status not stored").errorCode();
      } else {
        error = result.error().errorCode();
      }
      // The delegate callback is reached through its member pointer and is skipped when the
      // operation is gone or has no delegate.
      if (self && self->delegate_) ((*self->delegate_).*report)(error);
    };
  });
  return handler_;
}

}  // namespace pelto
