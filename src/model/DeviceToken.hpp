// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "model/JSONEncodable.hpp"

namespace pelto {

/// The push-token payload: {"device": {"push_token": token}}.
class DeviceToken final : public JSONEncodable {
 public:
  explicit DeviceToken(std::string token) : token(std::move(token)) {}

  nlohmann::json encodeJSON() const override;

  std::string token;  ///< the push token as the caller formatted it
};

}  // namespace pelto
