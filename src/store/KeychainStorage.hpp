// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

#include "store/LocalStorageType.hpp"

namespace pelto {

/// Every value kept as its keyed archive in one generic-password item whose service is
/// `service()` and whose account is the key string. A write replaces the item (delete, then
/// add) as one atomic step.
class KeychainStorage final : public LocalStorageType {
 public:
  /// The service name the library uses.
  static constexpr const char* DEFAULT_SERVICE = "Pelto";

  explicit KeychainStorage(std::string service) : service_(std::move(service)) {}
  /// Items kept in the keychain file of `directory` (empty: the application data directory).
  KeychainStorage(std::string service, std::filesystem::path directory)
      : service_(std::move(service)), directory_(std::move(directory)) {}

  const std::string& service() const noexcept { return service_; }

  /// No value when there is no item, the keychain cannot be read, or the bytes are no archive.
  std::optional<platform::Value> getValue(std::string_view key) const override;
  /// A present value: true when the new item was stored. An absent value: true when an item
  /// was deleted (false when there was none).
  bool setValue(const std::optional<platform::Value>& value, std::string_view key) override;
  /// True when the item was deleted or there was none; false when the keychain could not be
  /// written (the default's second read could not tell an unreadable file from an empty one).
  bool removeValue(std::string_view key) override;
  /// One keychain transaction. Bytes that are no archive read as nothing stored.
  bool updateValue(std::string_view key, const ValueUpdate& change,
                   std::chrono::milliseconds maxWait) override;
  using LocalStorageType::updateValue;
  std::optional<platform::Data> archivedValue(std::string_view key) const override;
  bool updateArchivedValue(std::string_view key, const ArchiveUpdate& change,
                           std::chrono::milliseconds maxWait) override;

 private:
  std::string service_;
  std::filesystem::path directory_;
};

}  // namespace pelto
