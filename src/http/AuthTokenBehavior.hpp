// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "http/HTTPBehavior.hpp"

namespace pelto {

/// Adds the device's authorisation: "Authorization: MobileAppToken <token>". Without a token the
/// request is left as it is.
struct AuthTokenBehavior final : HTTPBehavior {
  explicit AuthTokenBehavior(std::optional<std::string> token) : token(std::move(token)) {}

  void modifyRequest(platform::URLRequest& request) const override;

  std::optional<std::string> token;
};

}  // namespace pelto
