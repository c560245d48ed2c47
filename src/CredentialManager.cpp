/*
 * Reads and writes credentials straight through the shared storage object, keeping only the
 * pointer.
 */
#include "CredentialManager.hpp"

#include "LocalStorageKeys.hpp"

namespace pelto {

CredentialManager::CredentialManager(std::shared_ptr<LocalStorageType> storage)
    : storage_(std::move(storage)) {}

std::optional<PeltoCredential> CredentialManager::currentCredential() const {
  return storage_->get(LocalStorageKeys::currentCredential);
}

void CredentialManager::setCurrentCredential(const std::optional<PeltoCredential>& credential) {
  storage_->set(credential, LocalStorageKeys::currentCredential);
}

void CredentialManager::addCredential(const PeltoCredential& credential) {
  // A missing or unreadable map starts as empty. Adding device "d1" to nothing stores {"d1":
  // token}.
  auto all = storage_->get(LocalStorageKeys::allCredentials)
                 .value_or(std::map<std::string, std::string>{});
  all.insert_or_assign(credential.deviceId(), credential.authToken());
  storage_->set(all, LocalStorageKeys::allCredentials);
}

void CredentialManager::removeCredential(const PeltoCredential& credential) {
  auto all = storage_->get(LocalStorageKeys::allCredentials);
  // erase returns how many entries it removed. Zero means there was no entry, so the store is left
  // untouched.
  if (!all || all->erase(credential.deviceId()) == 0) return;
  storage_->set(*all, LocalStorageKeys::allCredentials);
}

}  // namespace pelto
