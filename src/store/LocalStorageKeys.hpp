// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>

#include "store/LocalObject.hpp"
#include "store/LocalValue.hpp"

namespace pelto {

class PeltoCredential;
class EventCollection;

/// Every key under which the library keeps state. Constants without destructors: work still
/// running while the process exits reads them, and must never see them freed.
struct LocalStorageKeys {
  static constexpr LocalValue<std::string> pushToken{"PELTO_PUSH_TOKEN"};
  static constexpr LocalObject<PeltoCredential> currentCredential{"PELTO_CURRENT_CREDENTIAL"};
  /// Device identifier -> authentication token of every credential ever obtained.
  static constexpr LocalValue<std::map<std::string, std::string>> allCredentials{
      "PELTO_ALL_CREDENTIALS"};
  static constexpr LocalObject<EventCollection> events{"PELTO_EVENTS"};
  /// The push-registration flag; in the instance's user defaults (the standard ones unless a data
  /// directory was given), whatever the storage.
  static constexpr char registerPushStatus[] = "PeltoRegisterPushStatus";
  /// The host's tracking consent, in the same store as the push flag: false stops tracking;
  /// absent (every store written before the switch existed) counts as true.
  static constexpr char trackingEnabled[] = "PeltoTrackingEnabled";

  LocalStorageKeys() = delete;
};

}  // namespace pelto
