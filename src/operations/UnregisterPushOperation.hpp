#pragma once

#include <memory>
#include <string>

#include "operations/PushOperation.hpp"

namespace pelto {

/// Withdraws the device's push token at the service.
///
/// Needs a stored push token (checked first: `noPushToken`) and a current credential
/// (`noCredentials`). On success "PeltoRegisterPushStatus" is removed from the standard user
/// defaults and flushed (even when the operation is already gone), then the delegate hears
/// `didUnregisterPush(none)`; on failure `didUnregisterPush(error)` and the flag is left as it was.
/// The push token itself is never written. Up to three resends after `unreachable`.
class UnregisterPushOperation final : public PushOperation {
 public:
  static std::shared_ptr<UnregisterPushOperation> make(
      std::shared_ptr<CredentialManager> credentials, std::shared_ptr<LocalStorageType> storage,
      std::shared_ptr<PeltoAPIType> api, std::string advertisingId, std::string appId,
      std::shared_ptr<PeltoAPIDelegate> delegate);

 private:
  UnregisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                          std::shared_ptr<LocalStorageType> storage,
                          std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                          std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);
};

}  // namespace pelto
