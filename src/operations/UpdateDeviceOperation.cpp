// SPDX-License-Identifier: MIT
#include "operations/UpdateDeviceOperation.hpp"

#include <cmath>

namespace pelto {

// The Device is built once from the advertising id and the given location and shared into the
// request. location_ is kept apart only for the check in validateOperation.
UpdateDeviceOperation::UpdateDeviceOperation(Key, std::shared_ptr<const OperationContext> context,
                                             std::shared_ptr<PeltoAPIDelegate> delegate,
                                             Location location)
    : ServiceOperation(context, std::move(delegate),
                       [manager = context->credentials, appId = context->appId,
                        device = std::make_shared<const Device>(context->advertisingId, location)] {
                         return APIDefinition::updateDeviceInfo(appId, currentDeviceId(*manager),
                                                                *device);
                       }),
      location_(location) {}

std::optional<PeltoError> UpdateDeviceOperation::validateOperation() {
  // The base check runs first, so with no credential and a NaN latitude the base error is
  // returned, not "invalid location".
  if (auto error = BaseOperation::validateOperation()) return error;
  // Otherwise the request would go out without a body, and a lenient service could even
  // report success for an update that carried nothing.
  if (!std::isfinite(location_.lat) || !std::isfinite(location_.lon)) {
    // Catches NaN and both infinities in either coordinate. For example, lat 48.2 with lon +inf
    // fails here and nothing is sent.
    return PeltoError::other("invalid location");
  }
  return std::nullopt;
}

void UpdateDeviceOperation::report(const PeltoResult<NoResult>& result) {
  if (!delegate()) return;
  delegate()->didUpdateDeviceLocation(result.isSuccess()
                                          ? std::nullopt
                                          : std::optional(result.error().errorCode()));
}

}  // namespace pelto
