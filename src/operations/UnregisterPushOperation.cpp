// SPDX-License-Identifier: MIT
#include "operations/UnregisterPushOperation.hpp"

namespace pelto {

// Passes false as the registered value and didUnregisterPush as the call the delegate hears.
// Unlike registration, it declares no token check of its own.
UnregisterPushOperation::UnregisterPushOperation(Key, std::shared_ptr<const OperationContext> context,
                                                 std::shared_ptr<LocalStorageType> storage,
                                                 std::shared_ptr<PeltoAPIDelegate> delegate)
    : PushOperation(
          context, std::move(storage), std::move(delegate),
          [manager = context->credentials, appId = context->appId] {
            // Only the app id and the current device id go out; the stored push token is never
            // read here.
            return APIDefinition::unregisterPush(appId, currentDeviceId(*manager));
          },
          /*registered=*/false, &PeltoAPIDelegate::didUnregisterPush) {}

}  // namespace pelto
