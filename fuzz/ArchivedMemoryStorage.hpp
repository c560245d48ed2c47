// SPDX-License-Identifier: MIT
#pragma once

// The library's storage as the keychain back end behaves, without its SQLite file: every key
// holds the keyed-archive bytes of its value, each read decodes them and each write encodes, so
// a harness can plant any bytes where the library will read a stored value.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ArchivedUpdate.hpp"
#include "platform/KeyedArchiver.hpp"
#include "store/LocalStorageType.hpp"

namespace pelto::fuzz {

class ArchivedMemoryStorage final : public LocalStorageType {
 public:
  void plant(std::string_view key, platform::Data bytes) { items_[std::string(key)] = std::move(bytes); }

  const platform::Data* bytes(std::string_view key) const {
    const auto found = items_.find(key);
    return found == items_.end() ? nullptr : &found->second;
  }

  std::optional<platform::Value> getValue(std::string_view key) const override {
    const auto* stored = bytes(key);
    if (stored == nullptr) return std::nullopt;
    return platform::KeyedArchiver::unarchive(*stored);
  }

  bool setValue(const std::optional<platform::Value>& value, std::string_view key) override {
    if (!value) return items_.erase(std::string(key)) > 0;
    auto archived = platform::KeyedArchiver::archive(*value);
    if (!archived) return false;
    plant(key, std::move(*archived));
    return true;
  }

  bool updateValue(std::string_view key, const ValueUpdate& change, std::chrono::milliseconds maxWait) override {
    return updateArchivedValue(key, platform::archivedUpdate(change), maxWait);
  }

  // The planted bytes reach the byte-level readers as they are, as the keychain hands them over.
  std::optional<platform::Data> archivedValue(std::string_view key) const override {
    const auto* stored = bytes(key);
    if (stored == nullptr) return std::nullopt;
    return *stored;
  }

  bool updateArchivedValue(std::string_view key, const ArchiveUpdate& change, std::chrono::milliseconds) override {
    std::optional<platform::Data> stored;
    if (const auto* current = bytes(key)) stored = *current;
    try {
      if (!change(stored)) return true;
    } catch (...) {
      return false;  // a value the archiver refuses: nothing is written, as in the keychain
    }
    if (stored) {
      plant(key, std::move(*stored));
    } else {
      items_.erase(std::string(key));
    }
    return true;
  }

 private:
  std::map<std::string, platform::Data, std::less<>> items_;
};

}  // namespace pelto::fuzz
