// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "pelto/platform/URL.hpp"

namespace pelto {

/// The pass address a push payload announces: `"client_app_data"."wallet"`, when the payload is
/// an object whose "client_app_data" is an object holding a "wallet" string that parses as an
/// absolute URL; otherwise nothing (and `Pelto::handleWalletPass` starts nothing).
std::optional<platform::URL> walletPassAddress(const nlohmann::json& notification);

}  // namespace pelto
