// SPDX-License-Identifier: MIT
#pragma once

#include "model/PeltoCredential.hpp"
#include "platform/UserDefaults.hpp"
#include "store/CredentialManager.hpp"

namespace pelto {

/// Removes "PeltoRegisterPushStatus" and flushes the flags' store: a device the service no
/// longer knows has no push registration either.
void forgetPushRegistration(platform::UserDefaults& flags);

/// The service refused `refused` outright (a re-authentication answered 401), so it can never be
/// used again. Removes it as the current credential, with the device's push flag, unless another
/// instance or process has put a different credential there meanwhile. The list of all
/// credentials keeps it. Writes a line to the system log.
void forgetRefusedCredential(CredentialManager& credentials, platform::UserDefaults& flags,
                             const PeltoCredential& refused);

}  // namespace pelto
