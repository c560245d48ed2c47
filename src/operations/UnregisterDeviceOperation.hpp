#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "operations/BaseOperation.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// Deletes the device's record at the service and forgets the current credential.
///
/// Needs a current credential. On success the current credential is cleared (the list of all
/// credentials is kept), "PeltoRegisterPushStatus" is removed from the standard user defaults and
/// flushed (this one even when the operation is already gone) and the delegate hears
/// `didUnregisterDevice(none)`; on failure `didUnregisterDevice(error)` and nothing is changed.
/// Up to three resends after `unreachable`.
class UnregisterDeviceOperation final : public BaseOperation<NoResult> {
 public:
  static constexpr std::int64_t RETRY = 3;

  static std::shared_ptr<UnregisterDeviceOperation> make(
      std::shared_ptr<CredentialManager> credentials, std::shared_ptr<PeltoAPIType> api,
      std::string advertisingId, std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  void start() override;

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }
  /// Created on first use; holds the operation weakly.
  std::function<void(PeltoResult<NoResult>)> completionHandler();

 private:
  UnregisterDeviceOperation(std::shared_ptr<CredentialManager> credentials,
                            std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                            std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate);

  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  std::function<HTTPResource<NoResult>()> resource_;
  std::once_flag handlerOnce_;
  std::function<void(PeltoResult<NoResult>)> handler_;
};

}  // namespace pelto
