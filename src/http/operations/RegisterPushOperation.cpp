/*
 * Registers the device's stored push token with the service. make builds the operation behind a
 * shared pointer. The constructor stores a resource closure that rebuilds the request on each
 * call, reading the token and the current device identifier afresh each time. start runs only if
 * beginExecuting agrees, then calls execute with RETRY, the resource and the single completion
 * handler. On success the handler sets the register flag in the standard user defaults before
 * telling the delegate; a failure only reaches the delegate.
 */
#include "http/operations/RegisterPushOperation.hpp"

#include "LocalStorageKeys.hpp"
#include "pelto/platform/UserDefaults.hpp"

namespace pelto {

// The constructor is private, so make is the only way to get an operation, and it is always owned
// by a shared_ptr.
std::shared_ptr<RegisterPushOperation> RegisterPushOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<LocalStorageType> storage,
    std::shared_ptr<PeltoAPIType> api, std::string advertisingId, std::string appId,
    std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<RegisterPushOperation>(
      new RegisterPushOperation(std::move(credentials), std::move(storage), std::move(api),
                                std::move(advertisingId), std::move(appId), std::move(delegate)));
}

RegisterPushOperation::RegisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                                             std::shared_ptr<LocalStorageType> storage,
                                             std::shared_ptr<PeltoAPIType> api,
                                             std::string advertisingId, std::string appId,
                                             std::shared_ptr<PeltoAPIDelegate> delegate)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      storage_(std::move(storage)),
      delegate_(std::move(delegate)) {
  // Captures copies of the manager, storage and app id rather than this, so the closure does not
  // depend on the operation. Each call reads the token and device id again, so every resend sees
  // current values.
  resource_ = [manager = credentialManager(), storage = storage_, appId = this->appId()] {
    const auto token = storage->get(LocalStorageKeys::pushToken);
    // A token that has vanished by request time is sent as PeltoQueueConstant::NONE.
    return APIDefinition::registerPush(appId, currentDeviceId(*manager),
                                       token ? *token : std::string(PeltoQueueConstant::NONE));
  };
}

void RegisterPushOperation::start() {
  // When beginExecuting returns false, nothing is sent and the handler is not called from here.
  if (!beginExecuting()) return;
  execute<NoResult>(RETRY, resource_, completionHandler());
}

std::optional<PeltoError> RegisterPushOperation::validateOperation() {
  // The token check runs before the base checks, so a missing token reports noPushToken even when
  // other checks would also fail.
  if (!storage_->get(LocalStorageKeys::pushToken)) return PeltoError::noPushToken();
  return BaseOperation::validateOperation();
}

std::function<void(PeltoResult<NoResult>)> RegisterPushOperation::completionHandler() {
  // call_once builds the handler once, so every call returns the same handler, even from different
  // threads.
  std::call_once(handlerOnce_, [this] {
    handler_ = [weak = weakOf(this)](PeltoResult<NoResult> result) {
      const auto self = weak.lock();
      if (result.isSuccess()) {
        // The service holds the token now, whoever still waits for the answer.
        const auto defaults = platform::UserDefaults::standard();
        // The flag is written even when self is null; only the delegate call needs the operation
        // alive.
        defaults->set(platform::Value(true), Pelto::REGISTER_PUSH_STATUS);
        defaults->synchronize();
        if (self && self->delegate_) self->delegate_->didRegisterPush(std::nullopt);
      } else if (self && self->delegate_) {
        // The delegate receives the PeltoError as its error_code.
        self->delegate_->didRegisterPush(result.error().errorCode());
      }
    };
  });
  return handler_;
}

}  // namespace pelto
