// SPDX-License-Identifier: MIT
#include "model/DeviceType.hpp"

namespace pelto {

// Every value comes through the virtual getters, so each implementer yields the same ten keys.
nlohmann::json DeviceType::encodeJSON() const {
  const auto identifier = advertisingIdentifier();
  const auto position = location();
  // A location becomes an object: Location{48.85, 2.35} gives {"latitude": 48.85, "longitude":
  // 2.35}.
  nlohmann::json device = {
      {"os", systemName()},
      {"os_version", systemVersion()},
      {"sdk_version", sdkVersion()},
      {"app_version", appVersion()},
      {"hardware_make", hardwareMake()},
      {"hardware_model", hardwareModel()},
      {"advertising_id", identifier ? nlohmann::json(*identifier) : nlohmann::json(nullptr)},
      {"locale", localeIdentifier()},
      {"timezone", timeZoneIdentifier()},
      {"location", position
                       ? nlohmann::json{{"latitude", position->lat}, {"longitude", position->lon}}
                       : nlohmann::json(nullptr)},
  };
  // Wrapped under "device", the same top-level key the push-token payload uses.
  return {{"device", std::move(device)}};
}

}  // namespace pelto
