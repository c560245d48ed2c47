// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>

#include "store/LocalStorageType.hpp"
#include "model/PeltoCredential.hpp"

namespace pelto {

/// Keeps the current credential and the map of every credential obtained, in the library's
/// storage. No state of its own: every read goes to the store, so managers over the same storage
/// agree. Single reads and writes are atomic in the store, and the read-modify-write of the
/// all-credentials map is one atomic step there, so managers in other instances or processes
/// never lose each other's entries.
class CredentialManager {
 public:
  explicit CredentialManager(std::shared_ptr<LocalStorageType> storage);
  virtual ~CredentialManager() = default;

  /// The stored current credential; none when nothing readable is stored.
  virtual std::optional<PeltoCredential> currentCredential() const;
  /// Replaces the current credential; none removes it. False when the store did not take the
  /// write (removing an absent credential counts as failure only in the keychain, where nothing
  /// was there to delete).
  virtual bool setCurrentCredential(const std::optional<PeltoCredential>& credential);
  /// Removes the current credential if it is still `expected`, as one atomic step at the store,
  /// so that a credential another instance or process has put there since stays. True when it
  /// removed `expected`, false when the current credential was another one or none, no value
  /// when the store could not be written.
  virtual std::optional<bool> removeCurrentCredentialIf(const PeltoCredential& expected);

  /// Records `credential.deviceId -> credential.authToken` in "PELTO_ALL_CREDENTIALS",
  /// replacing an earlier token of the same device. An unreadable map starts afresh. False when
  /// the store did not take the write.
  virtual bool addCredential(const PeltoCredential& credential);
  /// Removes the entry of `credential.deviceId` from "PELTO_ALL_CREDENTIALS", whatever its token.
  /// Nothing is written when there is no such entry.
  virtual void removeCredential(const PeltoCredential& credential);

  const std::shared_ptr<LocalStorageType>& storage() const noexcept { return storage_; }

 private:
  std::shared_ptr<LocalStorageType> storage_;
};

}  // namespace pelto
