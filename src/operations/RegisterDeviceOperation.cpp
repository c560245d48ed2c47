// SPDX-License-Identifier: MIT
#include "operations/RegisterDeviceOperation.hpp"

#include "platform/SystemLog.hpp"

namespace pelto {
namespace {

/// A credential that is not kept leaves the device unregistered here, whatever the service did:
/// the host hears a failure and may try again. Nothing is stored once the operation is gone.
std::optional<PeltoError> keepCredential(RegisterDeviceOperation* operation,
                                         const PeltoCredential& credential) {
  if (!operation) return std::nullopt;
  const auto& manager = operation->credentialManager();
  if (!manager->setCurrentCredential(credential)) return PeltoError::other("credential not stored");
  manager->addCredential(credential);
  return std::nullopt;
}

}  // namespace

RegisterDeviceOperation::RegisterDeviceOperation(Key, std::shared_ptr<const OperationContext> context,
                                                 std::shared_ptr<PeltoAPIDelegate> delegate)
    : ServiceOperation(
          context, std::move(delegate),
          // The device description is read afresh for every send.
          [appId = context->appId, advertisingId = context->advertisingId] {
            return APIDefinition::registerDevice(appId, Device(advertisingId));
          },
          &keepCredential) {}

bool RegisterDeviceOperation::settledWithoutSending() {
  auto existing = credentialManager()->currentCredential();
  if (!existing) return false;
  platform::SystemLog::log("Device already registered!");
  deliver<PeltoCredential>(completionHandler(),
                           PeltoResult<PeltoCredential>::success(std::move(*existing)));
  return true;
}

void RegisterDeviceOperation::report(const PeltoResult<PeltoCredential>& result) {
  if (!delegate()) return;
  if (const auto* credential = result.valueIf()) {
    delegate()->didRegisterDevice(credential->deviceId(), std::nullopt);
  } else {
    delegate()->didRegisterDevice(std::nullopt, result.error().errorCode());
  }
}

}  // namespace pelto
