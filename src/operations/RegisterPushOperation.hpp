// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "operations/PushOperation.hpp"

namespace pelto {

/// Tells the service the stored push token of the registered device.
///
/// Needs a stored push token (checked first: `noPushToken`) and a current credential
/// (`noCredentials`). On success "PeltoRegisterPushStatus" is set to true in the standard user
/// defaults and flushed (even when the operation is already gone), then the delegate hears
/// `didRegisterPush(none)`; on failure `didRegisterPush(error)` and the flag is left as it was. The
/// push token itself is never written. Up to three resends after `unreachable`. A stored token
/// that is not valid UTF-8 cannot be sent as JSON: `other("invalid push token")`, nothing sent.
class RegisterPushOperation final : public PushOperation<RegisterPushOperation> {
 public:
  RegisterPushOperation(Key, std::shared_ptr<const OperationContext> context,
                        std::shared_ptr<LocalStorageType> storage,
                        std::shared_ptr<PeltoAPIDelegate> delegate);

 private:
  friend class PushOperation;
  std::optional<PeltoError> validateToken(const std::string& token) const;
};

}  // namespace pelto
