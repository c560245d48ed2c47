// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "model/JSONEncodable.hpp"

namespace pelto {

/// A geographic position in degrees (the `lat`/`long` pair; `long` is a C++ keyword).
struct Location {
  double lat = 0;
  double lon = 0;

  friend bool operator==(const Location&, const Location&) = default;
};

/// The description of a device that registration and device updates send. Implementers supply
/// the properties; the JSON form is the same for all of them.
class DeviceType : public JSONEncodable {
 public:
  virtual std::string systemName() const = 0;
  virtual std::string systemVersion() const = 0;
  virtual std::string hardwareMake() const = 0;
  virtual std::string hardwareModel() const = 0;
  virtual std::string localeIdentifier() const = 0;
  virtual std::string timeZoneIdentifier() const = 0;
  virtual std::string sdkVersion() const = 0;
  virtual std::string appVersion() const = 0;
  virtual std::optional<std::string> advertisingIdentifier() const = 0;
  virtual std::optional<Location> location() const = 0;

  /// {"device": {"os", "os_version", "sdk_version", "app_version", "hardware_make",
  /// "hardware_model", "advertising_id", "locale", "timezone", "location"}}; an absent
  /// advertising identifier or location is written as null, never left out.
  nlohmann::json encodeJSON() const final;
};

}  // namespace pelto
