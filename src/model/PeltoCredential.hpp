// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "model/LocalObjectType.hpp"
#include "platform/Value.hpp"

namespace pelto {

/// The service's credential for this device: the device identifier that goes into request paths
/// and the token that goes into the authorisation header. Equal when both fields are equal.
class PeltoCredential final : public LocalObjectType {
 public:
  PeltoCredential(std::string deviceId, std::string authToken)
      : deviceId_(std::move(deviceId)), authToken_(std::move(authToken)) {}

  const std::string& deviceId() const noexcept { return deviceId_; }
  const std::string& authToken() const noexcept { return authToken_; }

  /// {"id": deviceId, "token": authToken}.
  platform::Value::Dictionary attributes() const override;
  /// No credential unless "id" and "token" are both present and both strings.
  static std::optional<PeltoCredential> fromAttributes(platform::Value::Dictionary attributes);

  /// Reads the answer of registration and re-authentication: {"device": {"pelto_device_id":
  /// string, ...}, "auth_token": string, ...}. No credential when "device" is not an object or
  /// either string is missing or of another type; empty strings are taken as they are.
  static std::optional<PeltoCredential> fromJSON(const nlohmann::json& object) noexcept;

  friend bool operator==(const PeltoCredential& a, const PeltoCredential& b) {
    return a.deviceId_ == b.deviceId_ && a.authToken_ == b.authToken_;
  }

 private:
  std::string deviceId_;
  std::string authToken_;
};

}  // namespace pelto
