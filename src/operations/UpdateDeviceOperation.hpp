// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "operations/ServiceOperation.hpp"

namespace pelto {

/// Sends a new description of the device, with its location, to the service.
///
/// Needs a current credential. The description is built once, at construction. The delegate
/// hears `didUpdateDeviceLocation(none)` on success and `didUpdateDeviceLocation(error)` on
/// failure; nothing is stored, and nothing happens once the operation is gone. No resend.
/// A coordinate that is not a finite number cannot be written as JSON: such an update sends
/// nothing and fails with `other("invalid location")` (checked after the credential).
class UpdateDeviceOperation final : public ServiceOperation<UpdateDeviceOperation, NoResult> {
 public:
  static constexpr std::int64_t RETRY = 0;

  UpdateDeviceOperation(Key, std::shared_ptr<const OperationContext> context,
                        std::shared_ptr<PeltoAPIDelegate> delegate, Location location);

  std::optional<PeltoError> validateOperation() override;

 private:
  friend class ServiceOperation;
  void report(const PeltoResult<NoResult>& result);

  const Location location_;
};

}  // namespace pelto
