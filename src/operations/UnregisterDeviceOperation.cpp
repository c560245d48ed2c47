// SPDX-License-Identifier: MIT
#include "operations/UnregisterDeviceOperation.hpp"

#include "operations/ForgetRegistration.hpp"
#include "platform/UserDefaults.hpp"

namespace pelto {
namespace {

// Runs as the keep of a successful unregistration. When the operation is already gone (null), the
// credential manager cannot be reached, so only the push flag is forgotten and success stands.
std::optional<PeltoError> forgetRegistration(platform::UserDefaults& defaults, UnregisterDeviceOperation* operation) {
  bool removed = true;
  if (operation) {
    const auto& manager = operation->credentialManager();
    // Counts as removed when the setter reports it, or when no current credential is left either
    // way. A setter that answers false while a credential is still current yields the error below.
    removed = manager->setCurrentCredential(std::nullopt) || !manager->currentCredential();
  }
  // Runs before the check below, so the push registration is forgotten even when the credential
  // could not be removed.
  forgetPushRegistration(defaults);
  if (!removed) return PeltoError::other("credential not removed");
  return std::nullopt;
}

}  // namespace

UnregisterDeviceOperation::UnregisterDeviceOperation(
    Key, std::shared_ptr<const OperationContext> context, std::shared_ptr<PeltoAPIDelegate> delegate)
    : ServiceOperation(
          context, std::move(delegate),
          // Reads the credential at every send: a re-authentication may have replaced it.
          [manager = context->credentials, appId = context->appId] {
            return APIDefinition::unregisterDevice(appId, currentDeviceId(*manager));
          },
          [defaults = context->flags()](UnregisterDeviceOperation* operation, const NoResult&) {
            // The defaults are captured on their own so that this keep still works when it is
            // handed null.
            return forgetRegistration(*defaults, operation);
          }) {}

void UnregisterDeviceOperation::report(const PeltoResult<NoResult>& result) {
  // Without a delegate the result is dropped; the keep has already changed the device's state.
  if (!delegate()) return;
  delegate()->didUnregisterDevice(result.isSuccess() ? std::nullopt
                                                     : std::optional(result.error().errorCode()));
}

}  // namespace pelto
