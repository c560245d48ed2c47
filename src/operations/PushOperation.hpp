#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "store/LocalStorageType.hpp"
#include "operations/BaseOperation.hpp"
#include "pelto/PeltoAPIDelegate.hpp"

namespace pelto {

/// What registering and withdrawing the push token share: the precondition on the stored push
/// token, the resend budget, and a completion that records the push flag on success even when the
/// operation is gone, then reports to the delegate only while it still exists. A flag that cannot
/// be written turns the success into `other("push status not stored")`: the host must not
/// believe a state the device does not keep.
///
/// A concrete operation supplies the request, the flag effect and the delegate callback.
class PushOperation : public BaseOperation<NoResult> {
 public:
  static constexpr std::int64_t RETRY = 3;

  void start() override;
  /// `noPushToken` when no push token is stored (checked first), then the credential check,
  /// then `validateToken` of the stored token.
  std::optional<PeltoError> validateOperation() override;

  const std::shared_ptr<PeltoAPIDelegate>& delegate() const noexcept { return delegate_; }
  /// Created on first use; holds the operation weakly.
  std::function<void(PeltoResult<NoResult>)> completionHandler();

 protected:
  /// Writes the push flag after a success; a plain function, as it must not need the operation.
  /// False when the flag could not be written.
  using FlagEffect = bool (*)();
  using DelegateCallback = void (PeltoAPIDelegate::*)(const std::optional<std::error_code>&);

  PushOperation(std::shared_ptr<CredentialManager> credentials,
                std::shared_ptr<LocalStorageType> storage, std::shared_ptr<PeltoAPIType> api,
                std::string advertisingId, std::string appId,
                std::shared_ptr<PeltoAPIDelegate> delegate,
                std::function<HTTPResource<NoResult>()> resource, FlagEffect onSuccess,
                DelegateCallback report);

  const std::shared_ptr<LocalStorageType>& storage() const noexcept { return storage_; }
  /// What a concrete operation requires of the stored token beyond its presence; none here.
  virtual std::optional<PeltoError> validateToken(const std::string& token) const;

 private:
  const std::shared_ptr<LocalStorageType> storage_;
  const std::shared_ptr<PeltoAPIDelegate> delegate_;
  const std::function<HTTPResource<NoResult>()> resource_;
  const FlagEffect onSuccess_;
  const DelegateCallback report_;
  std::once_flag handlerOnce_;
  std::function<void(PeltoResult<NoResult>)> handler_;
};

}  // namespace pelto
