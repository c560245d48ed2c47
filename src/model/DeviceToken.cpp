// SPDX-License-Identifier: MIT
#include "model/DeviceToken.hpp"

namespace pelto {

nlohmann::json DeviceToken::encodeJSON() const { return {{"device", {{"push_token", token}}}}; }

}  // namespace pelto
