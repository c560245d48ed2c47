#pragma once

#include <memory>
#include <optional>

#include "LocalStorageType.hpp"
#include "pelto/PeltoCredential.hpp"

namespace pelto {

/// Keeps the current credential and the map of every credential obtained, in the library's
/// storage. No state of its own: every read goes to the store, so managers over the same storage
/// agree. No locks: callers (operations on the facade's serial queue) never overlap
/// `addCredential` calls; single reads and writes are atomic in the store.
class CredentialManager {
 public:
  explicit CredentialManager(std::shared_ptr<LocalStorageType> storage);
  virtual ~CredentialManager() = default;

  /// The stored current credential; none when nothing readable is stored.
  virtual std::optional<PeltoCredential> currentCredential() const;
  /// Replaces the current credential; none removes it. The store's success flag is dropped.
  virtual void setCurrentCredential(const std::optional<PeltoCredential>& credential);

  /// Records `credential.deviceId -> credential.authToken` in "PELTO_ALL_CREDENTIALS",
  /// replacing an earlier token of the same device. An unreadable map starts afresh.
  virtual void addCredential(const PeltoCredential& credential);
  /// Removes the entry of `credential.deviceId` from "PELTO_ALL_CREDENTIALS", whatever its token.
  /// Nothing is written when there is no such entry.
  virtual void removeCredential(const PeltoCredential& credential);

  const std::shared_ptr<LocalStorageType>& storage() const noexcept { return storage_; }

 private:
  std::shared_ptr<LocalStorageType> storage_;
};

}  // namespace pelto
