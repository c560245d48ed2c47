// SPDX-License-Identifier: MIT
#include "store/UserDefaultsStorage.hpp"

namespace pelto {

// With no defaults store every read gives no value; otherwise the store's own lookup decides.
std::optional<platform::Value> UserDefaultsStorage::getValue(std::string_view key) const {
  if (!defaults_) return std::nullopt;
  return defaults_->object(key);
}

bool UserDefaultsStorage::setValue(const std::optional<platform::Value>& value,
                                   std::string_view key) {
  if (!defaults_) return false;
  // A value is set and no value removes the key. The flag returned is that write's outcome, not
  // the outcome of the synchronisation that follows either way.
  bool written = value ? defaults_->set(*value, key) : defaults_->removeObject(key);
  defaults_->synchronize();
  return written;
}

bool UserDefaultsStorage::updateValue(std::string_view key, const ValueUpdate& change,
                                      std::chrono::milliseconds maxWait) {
  // The short-circuit means that, without a store, `change` is never called and the update reports
  // failure.
  return defaults_ && defaults_->update(key, change, maxWait);
}

std::optional<platform::Data> UserDefaultsStorage::archivedValue(std::string_view key) const {
  if (!defaults_) return std::nullopt;
  return defaults_->archivedObject(key);
}

// As with updateValue: with no store the archive change never runs and false is returned.
bool UserDefaultsStorage::updateArchivedValue(std::string_view key, const ArchiveUpdate& change,
                                              std::chrono::milliseconds maxWait) {
  return defaults_ && defaults_->updateArchived(key, change, maxWait);
}

}  // namespace pelto
