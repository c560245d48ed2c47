// SPDX-License-Identifier: MIT
#include "pelto/platform/Bundle.hpp"

namespace pelto::platform {

Bundle& Bundle::main() {
  // Never destroyed: library threads may still read it while static destructors run.
  static Bundle* const bundle = new Bundle();
  return *bundle;
}

// Returns a copy taken under the lock, so a caller never holds a reference into info_ that another
// thread could change.
std::optional<nlohmann::json> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

void Bundle::setInfoEntry(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  // Replaces any value already stored under the same key.
  info_.insert_or_assign(key, std::move(value));
}

void Bundle::removeInfoEntry(const std::string& key) {
  nlohmann::json removed;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (auto it = info_.find(key); it != info_.end()) {
    removed = std::move(it->second);
    info_.erase(it);
  }
}

// A value that is not a string, such as a number, reads as no identifier, the same as an absent
// key.
std::optional<std::string> Bundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey(kIdentifierKey);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Stored as a JSON string, which is the only form bundleIdentifier accepts.
void Bundle::setBundleIdentifier(const std::string& identifier) {
  setInfoEntry(kIdentifierKey, identifier);
}

}  // namespace pelto::platform
