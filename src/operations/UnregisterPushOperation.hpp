// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "operations/PushOperation.hpp"

namespace pelto {

/// Withdraws the device's push token at the service.
///
/// Needs a stored push token (checked first: `noPushToken`) and a current credential
/// (`noCredentials`). On success "PeltoRegisterPushStatus" is removed from the standard user
/// defaults and flushed (even when the operation is already gone), then the delegate hears
/// `didUnregisterPush(none)`; on failure `didUnregisterPush(error)` and the flag is left as it was.
/// The push token itself is never written. Up to three resends after `unreachable`.
class UnregisterPushOperation final : public PushOperation<UnregisterPushOperation> {
 public:
  UnregisterPushOperation(Key, std::shared_ptr<const OperationContext> context,
                          std::shared_ptr<LocalStorageType> storage,
                          std::shared_ptr<PeltoAPIDelegate> delegate);
};

}  // namespace pelto
