#pragma once

#include <map>
#include <string>

#include "LocalObject.hpp"
#include "LocalValue.hpp"

namespace pelto {

class PeltoCredential;
class EventCollection;

/// Every key under which the library keeps state.
struct LocalStorageKeys {
  static inline const LocalValue<std::string> pushToken{"PELTO_PUSH_TOKEN"};
  static inline const LocalObject<PeltoCredential> currentCredential{"PELTO_CURRENT_CREDENTIAL"};
  /// Device identifier -> authentication token of every credential ever obtained.
  static inline const LocalValue<std::map<std::string, std::string>> allCredentials{
      "PELTO_ALL_CREDENTIALS"};
  static inline const LocalObject<EventCollection> events{"PELTO_EVENTS"};

  LocalStorageKeys() = delete;
};

}  // namespace pelto
