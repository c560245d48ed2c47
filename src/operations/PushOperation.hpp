// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "operations/ServiceOperation.hpp"
#include "store/LocalStorageKeys.hpp"
#include "store/LocalStorageType.hpp"
#include "platform/UserDefaults.hpp"

namespace pelto {

/// What registering and withdrawing the push token share: the precondition on the stored push
/// token, the resend budget, and the push flag recorded on success even when the operation is
/// gone, before the delegate hears the outcome (only while the operation exists). A flag that
/// cannot be written turns the success into `other("push status not stored")`: the host must
/// not believe a state the device does not keep.
///
/// A concrete operation supplies the request, the flag it records and the delegate callback, and
/// may add a `validateToken` of its own.
template <class Derived>
class PushOperation : public ServiceOperation<Derived, NoResult> {
  using Base = ServiceOperation<Derived, NoResult>;

 public:
  static constexpr std::int64_t RETRY = 3;

  /// `noPushToken` when no push token is stored (checked first), then the credential check,
  /// then `validateToken` of the stored token.
  std::optional<PeltoError> validateOperation() override {
    const auto token = storage_->get(LocalStorageKeys::pushToken);
    if (!token) return PeltoError::noPushToken();
    if (auto error = BaseOperation<NoResult>::validateOperation()) return error;
    return static_cast<const Derived&>(*this).validateToken(*token);
  }

 protected:
  using DelegateCallback = void (PeltoAPIDelegate::*)(const std::optional<std::error_code>&);

  PushOperation(std::shared_ptr<const OperationContext> context,
                std::shared_ptr<LocalStorageType> storage, std::shared_ptr<PeltoAPIDelegate> delegate,
                typename Base::Request request, bool registered, DelegateCallback report)
      : Base(context, std::move(delegate), std::move(request),
             [registered, defaults = context->flags()](Derived*, const NoResult&) -> std::optional<PeltoError> {
               if (recordPushStatus(*defaults, registered)) return std::nullopt;
               return PeltoError::other("push status not stored");
             }),
        storage_(std::move(storage)),
        report_(report) {}

  /// What a concrete operation requires of the stored token beyond its presence; none here.
  std::optional<PeltoError> validateToken(const std::string&) const { return std::nullopt; }

 private:
  friend Base;

  /// Sets or removes the push flag in the instance's user defaults and flushes it; needs nothing
  /// of the operation, as it runs even when the operation is gone. False when not written.
  static bool recordPushStatus(platform::UserDefaults& defaults, bool registered) {
    const bool written = registered
                             ? defaults.set(platform::Value(true), LocalStorageKeys::registerPushStatus)
                             : defaults.removeObject(LocalStorageKeys::registerPushStatus);
    defaults.synchronize();
    return written;
  }

  void report(const PeltoResult<NoResult>& result) {
    if (!this->delegate()) return;
    ((*this->delegate()).*report_)(result.isSuccess() ? std::nullopt
                                                      : std::optional(result.error().errorCode()));
  }

  const std::shared_ptr<LocalStorageType> storage_;
  const DelegateCallback report_;
};

}  // namespace pelto
