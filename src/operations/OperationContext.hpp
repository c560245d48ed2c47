// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "api/PeltoAPIType.hpp"
#include "platform/UserDefaults.hpp"
#include "store/CredentialManager.hpp"
#include "store/LocalStorageKeys.hpp"

namespace pelto {

/// What every operation of one configured instance shares: built once by the facade and held,
/// not copied, by each operation it queues.
struct OperationContext {
  std::shared_ptr<CredentialManager> credentials;
  std::shared_ptr<PeltoAPIType> api;
  std::string advertisingId;
  std::string appId;
  /// Where the push and first-run flags live; null for the standard user defaults.
  std::shared_ptr<platform::UserDefaults> defaults;

  /// The flags' store: `defaults`, else the standard user defaults.
  std::shared_ptr<platform::UserDefaults> flags() const {
    return defaults ? defaults : platform::UserDefaults::standard();
  }

  /// The host's tracking switch in the flags' store; absent means on, so stores written before
  /// the switch existed keep tracking.
  bool trackingEnabled() const {
    return flags()->optionalBoolForKey(LocalStorageKeys::trackingEnabled).value_or(true);
  }
};

}  // namespace pelto
