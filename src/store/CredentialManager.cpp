// SPDX-License-Identifier: MIT
#include "store/CredentialManager.hpp"

#include "store/LocalStorageKeys.hpp"

namespace pelto {

namespace {

using CredentialMap = std::map<std::string, std::string>;
using MapPolicy = PeltoLocalValueType<CredentialMap>;

}  // namespace

// Every method dereferences storage_, so the storage passed in must not be null.
CredentialManager::CredentialManager(std::shared_ptr<LocalStorageType> storage)
    : storage_(std::move(storage)) {}

std::optional<PeltoCredential> CredentialManager::currentCredential() const {
  return storage_->get(LocalStorageKeys::currentCredential);
}

bool CredentialManager::setCurrentCredential(const std::optional<PeltoCredential>& credential) {
  return storage_->set(credential, LocalStorageKeys::currentCredential);
}

// `matched` keeps the outcome of the callback and is read only when the write went through.
std::optional<bool> CredentialManager::removeCurrentCredentialIf(const PeltoCredential& expected) {
  bool matched = false;
  const bool written =
      storage_->updateValue(LocalStorageKeys::currentCredential.key, [&](std::optional<platform::Value>& value) {
        const auto* attributes = value ? value->dictionaryIf() : nullptr;
        matched = attributes != nullptr && PeltoCredential::fromAttributes(*attributes) == expected;
        // Resetting the value makes the store remove the entry. Returning false when there is no
        // match leaves a different credential in place.
        if (matched) value.reset();
        return matched;
      });
  // A failed write gives no value, so it is never confused with a plain mismatch.
  if (!written) return std::nullopt;
  return matched;
}

// Both are one atomic read-modify-write at the store: two managers (a released facade whose
// operation still runs, and its successor; or another process) never lose each other's entries.

bool CredentialManager::addCredential(const PeltoCredential& credential) {
  return storage_->updateValue(LocalStorageKeys::allCredentials.key, [&](std::optional<platform::Value>& value) {
    // The stored value may be moved from here, since every path below overwrites it.
    auto all = value ? MapPolicy::fromValue(std::move(*value)) : std::nullopt;
    if (!all) all.emplace();  // an unreadable map starts afresh
    // insert_or_assign replaces any earlier token stored for the same deviceId.
    all->insert_or_assign(credential.deviceId(), credential.authToken());
    value = MapPolicy::toValue(std::move(*all));
    return true;
  });
}

void CredentialManager::removeCredential(const PeltoCredential& credential) {
  // The update's result is dropped; the caller cannot learn whether the write succeeded.
  storage_->updateValue(LocalStorageKeys::allCredentials.key, [&](std::optional<platform::Value>& value) {
    auto all = value ? MapPolicy::fromValue(*value) : std::nullopt;
    // Returning false leaves the entry untouched, both when the map is unreadable (unlike
    // addCredential) and when the device is absent.
    if (!all || all->erase(credential.deviceId()) == 0) return false;
    value = MapPolicy::toValue(std::move(*all));
    return true;
  });
}

}  // namespace pelto
