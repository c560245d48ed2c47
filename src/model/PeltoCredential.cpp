// SPDX-License-Identifier: MIT
#include "model/PeltoCredential.hpp"

#include "model/JSONDecodable.hpp"

namespace pelto {

// A changed signature of either named constructor or of `attributes()` fails to compile here.
static_assert(JSONDecodable<PeltoCredential>);
static_assert(StorableLocalObject<PeltoCredential>);

platform::Value::Dictionary PeltoCredential::attributes() const {
  return {{"id", platform::Value(deviceId_)}, {"token", platform::Value(authToken_)}};
}

// Taken by value, so both strings can be moved out of the map instead of copied.
std::optional<PeltoCredential> PeltoCredential::fromAttributes(
    platform::Value::Dictionary attributes) {
  const auto id = attributes.find("id");
  const auto token = attributes.find("token");
  if (id == attributes.end() || token == attributes.end()) return std::nullopt;
  // `stringIf` gives null for a value of another kind, which turns a wrongly typed entry into no
  // credential rather than an exception.
  auto* idText = id->second.stringIf();
  auto* tokenText = token->second.stringIf();
  if (idText == nullptr || tokenText == nullptr) return std::nullopt;
  return PeltoCredential(std::move(*idText), std::move(*tokenText));
}

// The device identifier sits inside the nested "device" object, while the token sits at the top
// level of the answer.
std::optional<PeltoCredential> PeltoCredential::fromJSON(const nlohmann::json& object) noexcept {
  try {
    if (!object.is_object()) return std::nullopt;
    const auto device = object.find("device");
    if (device == object.end() || !device->is_object()) return std::nullopt;
    const auto id = device->find("pelto_device_id");
    const auto token = object.find("auth_token");
    if (id == device->end() || !id->is_string() || token == object.end() || !token->is_string()) {
      return std::nullopt;
    }
    return PeltoCredential(id->get<std::string>(), token->get<std::string>());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace pelto
