// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/DeviceType.hpp"

namespace pelto {

/// The running device and application. Only the advertising identifier and the location are
/// stored; every other property is read from the system and the main bundle when asked for.
class Device final : public DeviceType {
 public:
  /// The identifier "" or "00000000-0000-0000-0000-000000000000" is stored as absent.
  explicit Device(std::string_view advertisingIdentifier,
                  std::optional<Location> location = std::nullopt);

  std::string systemName() const override;     ///< "iOS", the value the service expects
  std::string systemVersion() const override;  ///< platform::SystemInfo::systemVersion()
  std::string hardwareMake() const override;   ///< "Apple", the value the service expects
  std::string hardwareModel() const override;  ///< uname machine; "Unknown" if not UTF-8 or empty
  std::string localeIdentifier() const override;    ///< for example "en_US"
  std::string timeZoneIdentifier() const override;  ///< for example "Europe/Paris"
  std::string sdkVersion() const override;          ///< SDK_VERSION
  /// The main bundle's "CFBundleShortVersionString" when it is a string, else "Unknown".
  std::string appVersion() const override;
  std::optional<std::string> advertisingIdentifier() const override {
    return advertisingIdentifier_;
  }
  std::optional<Location> location() const override { return location_; }

 private:
  std::optional<std::string> advertisingIdentifier_;
  std::optional<Location> location_;
};

}  // namespace pelto
