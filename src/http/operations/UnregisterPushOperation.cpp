/*
 * Withdraws the device's push token at the service. It follows the same pattern as registration.
 * make gives a shared operation, and the constructor stores a closure that builds the unregister
 * request with the current device identifier at each call. start runs only if beginExecuting
 * agrees, then calls execute with RETRY and the single completion handler. On success the handler
 * removes the register flag from the standard user defaults and flushes them, then informs the
 * delegate; a failure only reaches the delegate and leaves the flag untouched.
 */
#include "http/operations/UnregisterPushOperation.hpp"

#include "LocalStorageKeys.hpp"
#include "pelto/platform/UserDefaults.hpp"

namespace pelto {

std::shared_ptr<UnregisterPushOperation> UnregisterPushOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<LocalStorageType> storage,
    std::shared_ptr<PeltoAPIType> api, std::string advertisingId, std::string appId,
    std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<UnregisterPushOperation>(
      new UnregisterPushOperation(std::move(credentials), std::move(storage), std::move(api),
                                  std::move(advertisingId), std::move(appId), std::move(delegate)));
}

UnregisterPushOperation::UnregisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                                                 std::shared_ptr<LocalStorageType> storage,
                                                 std::shared_ptr<PeltoAPIType> api,
                                                 std::string advertisingId, std::string appId,
                                                 std::shared_ptr<PeltoAPIDelegate> delegate)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      storage_(std::move(storage)),
      delegate_(std::move(delegate)) {
  // The request needs no token, only the app id and the device id, which is read at each call so
  // resends use the current one.
  resource_ = [manager = credentialManager(), appId = this->appId()] {
    return APIDefinition::unregisterPush(appId, currentDeviceId(*manager));
  };
}

void UnregisterPushOperation::start() {
  if (!beginExecuting()) return;
  execute<NoResult>(RETRY, resource_, completionHandler());
}

std::optional<PeltoError> UnregisterPushOperation::validateOperation() {
  // The stored token is only checked, never sent. Its absence still stops the operation before the
  // base checks run.
  if (!storage_->get(LocalStorageKeys::pushToken)) return PeltoError::noPushToken();
  return BaseOperation::validateOperation();
}

std::function<void(PeltoResult<NoResult>)> UnregisterPushOperation::completionHandler() {
  std::call_once(handlerOnce_, [this] {
    // The handler holds the operation weakly, so a pending handler does not keep the operation
    // alive.
    handler_ = [weak = weakOf(this)](PeltoResult<NoResult> result) {
      const auto self = weak.lock();
      if (result.isSuccess()) {
        // The service dropped the token, whoever still waits for the answer.
        const auto defaults = platform::UserDefaults::standard();
        // The key is removed rather than set to false, so afterwards the flag reads as absent.
        defaults->removeObject(Pelto::REGISTER_PUSH_STATUS);
        defaults->synchronize();
        if (self && self->delegate_) self->delegate_->didUnregisterPush(std::nullopt);
      } else if (self && self->delegate_) {
        // On failure the flag keeps its previous value; only the delegate hears the error code.
        self->delegate_->didUnregisterPush(result.error().errorCode());
      }
    };
  });
  return handler_;
}

}  // namespace pelto
