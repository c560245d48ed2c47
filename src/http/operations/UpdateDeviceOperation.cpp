/*
 * Sends the device description, including an optional location, to the service. make builds the
 * shared operation. The constructor freezes the advertising identifier and location in one Device
 * and stores a closure that builds the update request with the current device identifier at each
 * call. start runs only if beginExecuting agrees, then executes with RETRY. The completion handler
 * only reports to the delegate.
 */
#include "http/operations/UpdateDeviceOperation.hpp"

namespace pelto {

std::shared_ptr<UpdateDeviceOperation> UpdateDeviceOperation::make(
    std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
    std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate,
    Location location) {
  return std::shared_ptr<UpdateDeviceOperation>(
      new UpdateDeviceOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                                std::move(appId), std::move(delegate), location));
}

UpdateDeviceOperation::UpdateDeviceOperation(std::shared_ptr<CredentialManager> credentials,
                                             std::shared_ptr<PeltoAPIType> api,
                                             std::string advertisingId, std::string appId,
                                             std::shared_ptr<PeltoAPIDelegate> delegate,
                                             Location location)
    : BaseOperation(std::move(credentials), std::move(api), std::move(advertisingId),
                    std::move(appId)),
      delegate_(std::move(delegate)) {
  // One Device, held as a shared pointer to const, is built here and reused by every call of the
  // resource. Its advertising id and location stay fixed, while the device id is fetched anew each
  // time.
  resource_ = [manager = credentialManager(), appId = this->appId(),
               device = std::make_shared<const Device>(this->advertisingId(), location)] {
    return APIDefinition::updateDeviceInfo(appId, currentDeviceId(*manager), *device);
  };
}

void UpdateDeviceOperation::start() {
  if (!beginExecuting()) return;
  execute<NoResult>(RETRY, resource_, completionHandler());
}

std::function<void(PeltoResult<NoResult>)> UpdateDeviceOperation::completionHandler() {
  std::call_once(handlerOnce_, [this] {
    handler_ = [weak = weakOf(this)](PeltoResult<NoResult> result) {
      const auto self = weak.lock();
      // Nothing is stored on either outcome, so a vanished operation or an absent delegate simply
      // ends the handler.
      if (!self || !self->delegate_) return;
      if (result.isSuccess()) {
        self->delegate_->didUpdateDeviceLocation(std::nullopt);
      } else {
        self->delegate_->didUpdateDeviceLocation(result.error().errorCode());
      }
    };
  });
  return handler_;
}

}  // namespace pelto
