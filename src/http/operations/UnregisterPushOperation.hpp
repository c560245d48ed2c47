#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "LocalStorageType.hpp"
#include "http/operations/BaseOperation.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// Withdraws the device's push token at the service.
///
/// Needs a stored push token (checked first: `noPushToken`) and a current credential
/// (`noCredentials`). On success "PeltoRegisterPushStatus" is removed from the standard user
/// defaults and flushed (even when the operation is already gone), then the delegate hears
/// `didUnregisterPush(none)`; on failure `didUnregisterPush(error)` and the flag is left as it was.
/// The push token itself is never written. Up to three resends after `unreachable`.
class UnregisterPushOperation final : public BaseOperation<NoResult> {
 public:
  static constexpr std::int64_t RETRY = 3;

  static std::shared_ptr<UnregisterPushOperation> make(
      std::shared_ptr<CredentialManager> credentials, std::shared_ptr<LocalStorageType> storage,
      std::shared_ptr<PeltoAPIType> api, std::string advertisingId, std::string appId,
      std::shared_ptr<PeltoAPIDelegate> delegate);

  void start() override;
  std::optional<PeltoError> validateOperation() override;

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }
  /// Created on first use; holds the operation weakly.
  std::function<void(PeltoResult<NoResult>)> completionHandler();

 private:
  UnregisterPushOperation(std::shared_ptr<CredentialManager> credentials,
                          std::shared_ptr<LocalStorageType> storage,
                          std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                          std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  const std::shared_ptr<LocalStorageType> storage_;
  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  std::function<HTTPResource<NoResult>()> resource_;
  std::once_flag handlerOnce_;
  std::function<void(PeltoResult<NoResult>)> handler_;
};

}  // namespace pelto
