/*
 * Picks the storage back end: user defaults for USERDEFAULTS, otherwise the keychain under its
 * default service name.
 */
#include "LocalStorageType.hpp"

#include "KeychainStorage.hpp"
#include "UserDefaultsStorage.hpp"

namespace pelto {

std::shared_ptr<LocalStorageType> makeLocalStorage(PeltoStorageEnum choice) {
  if (choice == PeltoStorageEnum::USERDEFAULTS) {
    return std::make_shared<UserDefaultsStorage>(platform::UserDefaults::standard());
  }
  return std::make_shared<KeychainStorage>(KeychainStorage::DEFAULT_SERVICE);
}

}  // namespace pelto
