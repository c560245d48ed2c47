#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "operations/BaseOperation.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// Sends a new description of the device, with its location, to the service.
///
/// Needs a current credential. The description is built once, at construction. The delegate
/// hears `didUpdateDeviceLocation(none)` on success and `didUpdateDeviceLocation(error)` on
/// failure; nothing is stored, and nothing happens once the operation is gone. No resend.
/// A coordinate that is not a finite number cannot be written as JSON: such an update sends
/// nothing and fails with `other("invalid location")` (checked after the credential).
class UpdateDeviceOperation final : public BaseOperation<NoResult> {
 public:
  static constexpr std::int64_t RETRY = 0;

  static std::shared_ptr<UpdateDeviceOperation> make(std::shared_ptr<CredentialManager> credentials,
                                                     std::shared_ptr<PeltoAPIType> api,
                                                     std::string advertisingId, std::string appId,
                                                     std::shared_ptr<PeltoAPIDelegate> delegate,
                                                     Location location);

  void start() override;
  std::optional<PeltoError> validateOperation() override;

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }
  /// Created on first use; holds the operation weakly.
  std::function<void(PeltoResult<NoResult>)> completionHandler();

 private:
  UpdateDeviceOperation(std::shared_ptr<CredentialManager> credentials,
                        std::shared_ptr<PeltoAPIType> api, std::string advertisingId,
                        std::string appId, std::shared_ptr<PeltoAPIDelegate> delegate,
                        Location location);

  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  const Location location_;
  std::function<HTTPResource<NoResult>()> resource_;
  std::once_flag handlerOnce_;
  std::function<void(PeltoResult<NoResult>)> handler_;
};

}  // namespace pelto
