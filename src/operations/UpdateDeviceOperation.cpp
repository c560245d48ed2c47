#include "operations/UpdateDeviceOperation.hpp"

#include <cmath>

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
      delegate_(std::move(delegate)),
      location_(location) {
  resource_ = [manager = credentialManager(), appId = this->appId(),
               device = std::make_shared<const Device>(this->advertisingId(), location)] {
    return APIDefinition::updateDeviceInfo(appId, currentDeviceId(*manager), *device);
  };
}

void UpdateDeviceOperation::start() {
  if (!beginExecuting()) return;
  execute<NoResult>(RETRY, resource_, completionHandler());
}

std::optional<PeltoError> UpdateDeviceOperation::validateOperation() {
  if (auto error = BaseOperation::validateOperation()) return error;
  // Otherwise the request would go out without a body, and a lenient service could even
  // report success for an update that carried nothing.
  if (!std::isfinite(location_.lat) || !std::isfinite(location_.lon)) {
    return PeltoError::other("invalid location");
  }
  return std::nullopt;
}

std::function<void(PeltoResult<NoResult>)> UpdateDeviceOperation::completionHandler() {
  std::call_once(handlerOnce_, [this] {
    handler_ = [weak = weakOf(this)](PeltoResult<NoResult> result) {
      const auto self = weak.lock();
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
