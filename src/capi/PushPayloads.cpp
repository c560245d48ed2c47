// SPDX-License-Identifier: MIT
// The push token, received push payloads and wallet passes.
#include <string>
#include <utility>

#include "capi/Boundary.hpp"
#include "facade/WalletPassAddress.hpp"
#include "pelto/platform/AddPassesController.hpp"
#include "pelto/platform/Date.hpp"
#include "pelto/platform/Pass.hpp"

using pelto::Pelto;
using pelto::capi::withInstance;

namespace {

// Shared by both receive entry points. The payload is parsed inside the instance call, so
// NOT_CONFIGURED takes precedence over a bad payload.
pelto_status receive(const char* function, const char* payload, pelto::platform::Date at) noexcept {
  return withInstance(function, [&](Pelto& pelto) {
    auto json = pelto::capi::parseObject(payload);
    if (!json) return PELTO_STATUS_INVALID_ARGUMENT;
    // The parsed object is moved into the instance together with the receipt time the caller
    // chose.
    pelto.receivedPush(std::move(*json), at);
    return PELTO_STATUS_OK;
  });
}

/// Hands the controller's one pass (or none) to the host's completion.
void complete(pelto_pass_completion completion, void* userData,
              const std::shared_ptr<pelto::platform::AddPassesController>& controller) {
  // A null controller, or one holding no passes, still calls the completion, with a null pass, so
  // the host always hears back.
  if (!controller || controller->passes().empty()) return completion(userData, nullptr);
  const auto& pass = controller->passes().front();
  pelto_pass view{};
  // size tells the host how many bytes of pelto_pass this library filled in; the rest stays zeroed
  // from view{}.
  view.size = sizeof view;
  // These pointers point into the controller's first pass. They are valid only during the
  // completion call, while the caller's shared pointer keeps the controller alive.
  view.description = pass.description().c_str();
  view.organization_name = pass.organizationName().c_str();
  view.serial_number = pass.serialNumber().c_str();
  view.pass_type_identifier = pass.passTypeIdentifier().c_str();
  view.team_identifier = pass.teamIdentifier().c_str();
  view.presentation_style = controller->modalPresentationStyle();
  completion(userData, &view);
}

}  // namespace

extern "C" {

pelto_status pelto_set_push_token(const char* token) {
  return withInstance(__func__, [&](Pelto& pelto) {
    // A null token reaches the instance as nullopt, not as an empty string.
    pelto.setPushToken(token ? std::optional<std::string>(token) : std::nullopt);
    return PELTO_STATUS_OK;
  });
}

pelto_status pelto_set_push_token_bytes(const uint8_t* bytes, size_t length) {
  // Null bytes are allowed only when length is 0. That case sends empty data instead of building a
  // range from a null pointer.
  if (!bytes && length > 0) return PELTO_STATUS_INVALID_ARGUMENT;
  return withInstance(__func__, [&](Pelto& pelto) {
    pelto.setPushTokenFromData(length > 0 ? pelto::platform::Data(bytes, bytes + length) : pelto::platform::Data());
    return PELTO_STATUS_OK;
  });
}

pelto_status pelto_copy_push_token(char** out) {
  if (!out) return PELTO_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  // *out was cleared before the lookup, so it stays null on every status except a successful copy.
  return withInstance(__func__, [&](Pelto& pelto) {
    const auto token = pelto.pushToken();
    // Having no token is still OK, with *out null; the host tells the two cases apart by the
    // pointer.
    if (!token) return PELTO_STATUS_OK;
    *out = pelto::capi::copyString(*token);
    // Only a failed allocation in copyString gives FAILED here. The host frees the text with
    // pelto_string_free.
    return *out ? PELTO_STATUS_OK : PELTO_STATUS_FAILED;
  });
}

pelto_status pelto_received_push(const char* payload_json) {
  return receive(__func__, payload_json, pelto::platform::currentDate());
}

pelto_status pelto_received_push_at(const char* payload_json, int64_t received_at_ms) {
  // received_at_ms counts milliseconds since 1970 and, unlike the time-outs, is not clamped here.
  return receive(__func__, payload_json, pelto::platform::dateFromMillisecondsSince1970(received_at_ms));
}

pelto_status pelto_handle_wallet_pass(const char* payload_json, pelto_pass_completion completion, void* user_data) {
  // A null completion is refused before the instance lookup, because without it the pass could
  // never be delivered.
  if (!completion) return PELTO_STATUS_INVALID_ARGUMENT;
  return withInstance(__func__, [&](Pelto& pelto) {
    auto json = pelto::capi::parseObject(payload_json);
    // Checked here with the facade's own rule, so that the host learns whether its completion
    // will ever run (the facade starts nothing for such a payload and never calls it).
    if (!json || !pelto::walletPassAddress(*json)) return PELTO_STATUS_INVALID_ARGUMENT;
    // The completion and user_data are captured by value, because the facade may call this lambda
    // after this function has returned.
    pelto.handleWalletPass(*json, [completion, user_data](std::shared_ptr<pelto::platform::AddPassesController> controller) {
      complete(completion, user_data, controller);
    });
    return PELTO_STATUS_OK;
  });
}

// Static and not wrapped in withInstance, so it works before configure and reports no status.
void pelto_set_can_add_passes(bool can_add) { pelto::platform::AddPassesController::setCanAddPasses(can_add); }

}  // extern "C"
