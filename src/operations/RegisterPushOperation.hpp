#pragma once

#include <memory>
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
class RegisterPushOperation final : public PushOperation {
 public:
  static std::shared_ptr<RegisterPushOperation> make(std::shared_ptr<CredentialManager> credentials,
                                                     std::shared_ptr<LocalStorageType> storage,
                                                     std::shared_ptr<PeltoAPIType> api,
                                                     std::string advertisingId, std::string appId,
                                                     std::shared_ptr<PeltoAPIDelegate> delegate);

 private:
  std::optional<PeltoError> validateToken(const std::string& token) const override;

  RegisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                        std::shared_ptr<LocalStorageType> storage,
                        std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                        std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);
};

}  // namespace pelto
