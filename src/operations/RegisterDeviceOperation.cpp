#include "operations/RegisterDeviceOperation.hpp"

#include "platform/SystemLog.hpp"

namespace pelto {

std::shared_ptr<RegisterDeviceOperation> RegisterDeviceOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
    std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate) {
  return std::shared_ptr<RegisterDeviceOperation>(
      new RegisterDeviceOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                                  std::move(appId), std::move(delegate)));
}

RegisterDeviceOperation::RegisterDeviceOperation(std::shared_ptr<CredentialManager> credentials,
                                                 std::shared_ptr<PeltoAPIType> api,
                                                 std::string advertisingId, std::string appId,
                                                 std::shared_ptr<PeltoAPIDelegate> delegate)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      delegate_(std::move(delegate)) {
  // The device description is read afresh for every send.
  resource_ = [appId = this->appId(), advertisingId = this->advertisingId()] {
    return APIDefinition::registerDevice(appId, Device(advertisingId));
  };
}

void RegisterDeviceOperation::start() {
  if (!beginExecuting()) return;
  if (auto existing = credentialManager()->currentCredential()) {
    platform::SystemLog::log("Device already registered!");
    deliver<PeltoCredential>(completionHandler(),
                             PeltoResult<PeltoCredential>::success(std::move(*existing)));
    return;
  }
  execute<PeltoCredential>(RETRY, resource_, completionHandler());
}

std::function<void(PeltoResult<PeltoCredential>)> RegisterDeviceOperation::completionHandler() {
  std::call_once(handlerOnce_, [this] {
    handler_ = [weak = weakOf(this)](PeltoResult<PeltoCredential> result) {
      auto self = weak.lock();
      if (!self) return;
      if (const auto* credential = result.valueIf()) {
        const auto manager = self->credentialManager();
        // A credential that is not kept leaves the device unregistered here, whatever the
        // service did: the host hears a failure and may try again.
        if (!manager->setCurrentCredential(*credential)) {
          if (self->delegate_) {
            self->delegate_->didRegisterDevice(
                std::nullopt, PeltoError::other("credential not stored").errorCode());
          }
          return;
        }
        manager->addCredential(*credential);
        if (self->delegate_)
          self->delegate_->didRegisterDevice(credential->deviceId(), std::nullopt);
      } else if (self->delegate_) {
        self->delegate_->didRegisterDevice(std::nullopt, result.error().errorCode());
      }
    };
  });
  return handler_;
}

}  // namespace pelto
