// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "store/LocalStorageType.hpp"
#include "platform/UserDefaults.hpp"

namespace pelto {

/// Values kept as they are (no archive) in a user-defaults store.
class UserDefaultsStorage final : public LocalStorageType {
 public:
  explicit UserDefaultsStorage(std::shared_ptr<platform::UserDefaults> defaults)
      : defaults_(std::move(defaults)) {}

  const std::shared_ptr<platform::UserDefaults>& defaults() const noexcept { return defaults_; }

  std::optional<platform::Value> getValue(std::string_view key) const override;
  /// Writes or removes, then synchronises. True when the write was committed (removing an
  /// absent entry counts as success).
  bool setValue(const std::optional<platform::Value>& value, std::string_view key) override;
  /// One transaction of the defaults file.
  bool updateValue(std::string_view key, const ValueUpdate& change,
                   std::chrono::milliseconds maxWait) override;
  using LocalStorageType::updateValue;
  std::optional<platform::Data> archivedValue(std::string_view key) const override;
  bool updateArchivedValue(std::string_view key, const ArchiveUpdate& change,
                           std::chrono::milliseconds maxWait) override;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace pelto
