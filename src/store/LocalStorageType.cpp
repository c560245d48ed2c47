// SPDX-License-Identifier: MIT
#include "store/LocalStorageType.hpp"

#include "store/KeychainStorage.hpp"
#include "store/UserDefaultsStorage.hpp"

#include <mutex>

#include "platform/KeyedArchiver.hpp"

namespace pelto {

// One mutex shared by every storage object that uses this default, so their updates also wait for
// one another; maxWait is not used here.
bool LocalStorageType::updateValue(std::string_view key, const ValueUpdate& change,
                                   std::chrono::milliseconds) {
  // Never destroyed: updates may still run on library threads while the process exits.
  static auto* serial = new std::mutex;
  std::lock_guard lock(*serial);
  auto value = getValue(key);
  // A change that returns false leaves the store as it was, and that counts as success.
  if (!change(value)) return true;
  return setValue(value, key);
}

std::optional<platform::Data> LocalStorageType::archivedValue(std::string_view key) const {
  auto value = getValue(key);
  if (!value) return std::nullopt;
  return platform::KeyedArchiver::archive(*value);
}

bool LocalStorageType::updateArchivedValue(std::string_view key, const ArchiveUpdate& change,
                                           std::chrono::milliseconds maxWait) {
  bool unreadable = false;
  const bool written = updateValue(
      key,
      [&](std::optional<platform::Value>& value) {
        std::optional<platform::Data> bytes;
        // When archiving fails, bytes stays empty and the change sees nothing stored.
        if (value) bytes = platform::KeyedArchiver::archive(*value);
        if (!change(bytes)) return false;
        value = bytes ? platform::KeyedArchiver::unarchive(*bytes) : std::nullopt;
        // Bytes that are no archive make the change refuse, so nothing is written.
        unreadable = bytes && !value;
        return !unreadable;
      },
      maxWait);
  // A refused change makes updateValue return true, so bytes that are no archive must still turn
  // the result false here.
  return written && !unreadable;
}

std::shared_ptr<LocalStorageType> makeLocalStorage(PeltoStorageEnum choice) {
  if (choice == PeltoStorageEnum::USERDEFAULTS) {
    return std::make_shared<UserDefaultsStorage>(platform::UserDefaults::standard());
  }
  // Every choice other than USERDEFAULTS gets keychain storage.
  return std::make_shared<KeychainStorage>(KeychainStorage::DEFAULT_SERVICE);
}

std::shared_ptr<LocalStorageType> makeLocalStorage(PeltoStorageEnum choice, const std::filesystem::path& directory,
                                                   std::shared_ptr<platform::UserDefaults> defaults) {
  // The directory is not used for user-defaults storage; defaults is taken as given.
  if (choice == PeltoStorageEnum::USERDEFAULTS) return std::make_shared<UserDefaultsStorage>(std::move(defaults));
  return std::make_shared<KeychainStorage>(KeychainStorage::DEFAULT_SERVICE, directory);
}

}  // namespace pelto
