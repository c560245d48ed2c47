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
  const auto removed = credentials.removeCurrentCredentialIf(refused);
  if (!removed) {
    platform::SystemLog::log("PeltoPush: the service refused the device's credential, which could not be removed");
  } else if (*removed) {
    forgetPushRegistration(flags);
    platform::SystemLog::log("PeltoPush: the service refused the device's credential; register the device again");
  }  // else already replaced or removed: the flag belongs to whatever is current now
}

}  // namespace pelto
