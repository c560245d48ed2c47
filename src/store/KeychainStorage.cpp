// SPDX-License-Identifier: MIT
#include "store/KeychainStorage.hpp"

#include "platform/KeyedArchiver.hpp"
#include "platform/ArchivedUpdate.hpp"
#include "platform/Keychain.hpp"

namespace pelto {

using platform::Keychain;

// A value needs both stored bytes and a successful unarchive; a missing item and undecodable bytes
// both read as none.
std::optional<platform::Value> KeychainStorage::getValue(std::string_view key) const {
  auto data = archivedValue(key);
  if (!data) return std::nullopt;
  return platform::KeyedArchiver::unarchive(*data);
}

std::optional<platform::Data> KeychainStorage::archivedValue(std::string_view key) const {
  platform::Data data;
  // Every status other than SUCCESS, including item not found, reads as no value.
  if (Keychain::copyMatching(directory_, {service_, std::string(key)}, data) != Keychain::SUCCESS) {
    return std::nullopt;
  }
  return data;
}

bool KeychainStorage::setValue(const std::optional<platform::Value>& value, std::string_view key) {
  platform::KeychainQuery query{service_, std::string(key)};
  // An empty optional deletes the item, and here a missing item counts as failure, unlike in
  // removeValue.
  if (!value) return Keychain::deleteItem(directory_, query) == Keychain::SUCCESS;
  auto data = platform::KeyedArchiver::archive(*value);
  // When archiving fails, nothing is written and the old item stays.
  if (!data) return false;
  return Keychain::deleteThenAdd(directory_, query, *data) == Keychain::SUCCESS;
}

bool KeychainStorage::removeValue(std::string_view key) {
  const auto status = Keychain::deleteItem(directory_, {service_, std::string(key)});
  // A key that was already absent also counts as removed.
  return status == Keychain::SUCCESS || status == Keychain::ITEM_NOT_FOUND;
}

bool KeychainStorage::updateValue(std::string_view key, const ValueUpdate& change,
                                  std::chrono::milliseconds maxWait) {
  // archivedUpdate adapts the value callback to one over archived bytes, so both update paths go
  // through the same Keychain::update.
  return updateArchivedValue(key, platform::archivedUpdate(change), maxWait);
}

bool KeychainStorage::updateArchivedValue(std::string_view key, const ArchiveUpdate& change,
                                          std::chrono::milliseconds maxWait) {
  const auto status = Keychain::update(directory_, {service_, std::string(key)}, change, maxWait);
  // ITEM_NOT_FOUND is treated as success here as well.
  return status == Keychain::SUCCESS || status == Keychain::ITEM_NOT_FOUND;
}

}  // namespace pelto
