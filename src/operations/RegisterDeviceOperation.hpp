#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "operations/BaseOperation.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// Creates the device's record at the service and keeps the credential it answers.
///
/// With a current credential already stored nothing is sent: "Device already registered!" goes
/// to the system log and the stored credential is handled as a successful registration. On
/// success the credential becomes the current one, is recorded among all credentials, and the
/// delegate hears `didRegisterDevice(deviceId, none)`; on failure `didRegisterDevice(none,
/// error)`. Nothing happens once the operation is gone. Up to three resends after `unreachable`.
class RegisterDeviceOperation final : public BaseOperation<PeltoCredential> {
 public:
  static constexpr std::int64_t RETRY = 3;

  static std::shared_ptr<RegisterDeviceOperation> make(
      std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
      std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  void start() override;
  /// Registration needs no credential.
  std::optional<PeltoError> validateOperation() override { return std::nullopt; }

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }
  /// Created on first use; holds the operation weakly.
  std::function<void(PeltoResult<PeltoCredential>)> completionHandler();

 private:
  RegisterDeviceOperation(std::shared_ptr<CredentialManager> credentials,
                          std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                          std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  std::function<HTTPResource<PeltoCredential>()> resource_;
  std::once_flag handlerOnce_;
  std::function<void(PeltoResult<PeltoCredential>)> handler_;
};

}  // namespace pelto
