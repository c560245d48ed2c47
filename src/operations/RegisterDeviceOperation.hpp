// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "model/PeltoCredential.hpp"
#include "operations/ServiceOperation.hpp"

namespace pelto {

/// Creates the device's record at the service and keeps the credential it answers.
///
/// With a current credential already stored nothing is sent: "Device already registered!" goes
/// to the system log and the stored credential is handled as a successful registration. On
/// success the credential becomes the current one, is recorded among all credentials, and the
/// delegate hears `didRegisterDevice(deviceId, none)`; on failure `didRegisterDevice(none,
/// error)`. Nothing happens once the operation is gone. Up to three resends after `unreachable`.
class RegisterDeviceOperation final
    : public ServiceOperation<RegisterDeviceOperation, PeltoCredential> {
 public:
  static constexpr std::int64_t RETRY = 3;

  RegisterDeviceOperation(Key, std::shared_ptr<const OperationContext> context,
                          std::shared_ptr<PeltoAPIDelegate> delegate);

  /// Registration needs no credential.
  std::optional<PeltoError> validateOperation() override { return std::nullopt; }

 private:
  friend class ServiceOperation;
  bool settledWithoutSending();
  void report(const PeltoResult<PeltoCredential>& result);
};

}  // namespace pelto
