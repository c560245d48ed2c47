// SPDX-License-Identifier: MIT
#include "operations/RegisterPushOperation.hpp"

#include "platform/UTF8.hpp"

namespace pelto {

RegisterPushOperation::RegisterPushOperation(Key, std::shared_ptr<const OperationContext> context,
                                             std::shared_ptr<LocalStorageType> storage,
                                             std::shared_ptr<PeltoAPIDelegate> delegate)
    : PushOperation(
          context, storage, std::move(delegate),
          // The token is read when the request is built, so a resend carries the newest one.
          [manager = context->credentials, storage, appId = context->appId] {
            const auto token = storage->get(LocalStorageKeys::pushToken);
            return APIDefinition::registerPush(appId, currentDeviceId(*manager),
                                               token ? *token : std::string(PeltoQueueConstant::NONE));
          },
          /*registered=*/true, &PeltoAPIDelegate::didRegisterPush) {}

std::optional<PeltoError> RegisterPushOperation::validateToken(const std::string& token) const {
  // Otherwise the request would go out without a body and a lenient service could report
  // success for a registration that carried no token.
  if (!platform::isValidUTF8(token)) return PeltoError::other("invalid push token");
  return std::nullopt;
}

}  // namespace pelto
