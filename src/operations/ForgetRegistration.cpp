// SPDX-License-Identifier: MIT
#include "operations/ForgetRegistration.hpp"

#include "platform/SystemLog.hpp"
#include "store/LocalStorageKeys.hpp"

namespace pelto {

void forgetPushRegistration(platform::UserDefaults& flags) {
  flags.removeObject(LocalStorageKeys::registerPushStatus);
  flags.synchronize();
}

void forgetRefusedCredential(CredentialManager& credentials, platform::UserDefaults& flags,
                             const PeltoCredential& refused) {
  if (credentials.currentCredential() != refused) return;  // already replaced or removed
  if (!credentials.removeCurrentCredentialIf(refused)) {
    platform::SystemLog::log("PeltoPush: the service refused the device's credential, which could not be removed");
    return;
  }
  if (!credentials.currentCredential()) forgetPushRegistration(flags);
  platform::SystemLog::log("PeltoPush: the service refused the device's credential; register the device again");
}

}  // namespace pelto
