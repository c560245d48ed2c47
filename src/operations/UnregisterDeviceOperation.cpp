#include "operations/UnregisterDeviceOperation.hpp"

#include "platform/UserDefaults.hpp"
#include "store/LocalStorageKeys.hpp"

namespace pelto {

std::shared_ptr<UnregisterDeviceOperation> UnregisterDeviceOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
    std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<UnregisterDeviceOperation>(new UnregisterDeviceOperation(
      std::move(credentials), std::move(api), std::move(advertisingId), std::move(appId),
      std::move(delegate)));
}

UnregisterDeviceOperation::UnregisterDeviceOperation(std::shared_ptr<CredentialManager> credentials,
                                                     std::shared_ptr<PeltoAPIType> api,
                                                     std::string advertisingId, std::string appId,
                                                     std::shared_ptr<PeltoAPIDelegate> delegate)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      delegate_(std::move(delegate)) {
  // Reads the credential at every send: a re-authentication may have replaced it.
  resource_ = [manager = credentialManager(), appId = this->appId()] {
    return APIDefinition::unregisterDevice(appId, currentDeviceId(*manager));
  };
}

void UnregisterDeviceOperation::start() {
  if (!beginExecuting()) return;
  execute<NoResult>(RETRY, resource_, completionHandler());
}

std::function<void(PeltoResult<NoResult>)> UnregisterDeviceOperation::completionHandler() {
  std::call_once(handlerOnce_, [this] {
    handler_ = [weak = weakOf(this)](PeltoResult<NoResult> result) {
      const auto self = weak.lock();
      if (result.isSuccess()) {
        bool removed = true;
        if (self) {
          const auto& manager = self->credentialManager();
          removed = manager->setCurrentCredential(std::nullopt) || !manager->currentCredential();
        }
        // The service no longer knows the device, so its push registration is gone too.
        const auto defaults = platform::UserDefaults::standard();
        defaults->removeObject(LocalStorageKeys::registerPushStatus);
        defaults->synchronize();
        if (!self || !self->delegate_) return;
        // A credential still stored would make the host believe the device is registered.
        self->delegate_->didUnregisterDevice(
            removed ? std::nullopt
                    : std::optional(PeltoError::other("credential not removed").errorCode()));
      } else if (self && self->delegate_) {
        self->delegate_->didUnregisterDevice(result.error().errorCode());
      }
    };
  });
  return handler_;
}

}  // namespace pelto
