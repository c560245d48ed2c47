// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>

namespace pelto {

/// Where the library keeps its state between launches; chosen by the host at configuration.
enum class PeltoStorageEnum : std::int32_t {
  KEYCHAIN = 0,      ///< generic-password items, service "Pelto" (the default)
  USERDEFAULTS = 1,  ///< the standard user-defaults store
};

/// KEYCHAIN for 0, USERDEFAULTS for 1, no value for anything else.
constexpr std::optional<PeltoStorageEnum> peltoStorageEnumFromRawValue(std::int64_t raw) noexcept {
  switch (raw) {
    case 0:
      return PeltoStorageEnum::KEYCHAIN;
    case 1:
      return PeltoStorageEnum::USERDEFAULTS;
    default:
      return std::nullopt;
  }
}

}  // namespace pelto
