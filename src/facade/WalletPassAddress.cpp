// SPDX-License-Identifier: MIT
#include "facade/WalletPassAddress.hpp"

#include <string>

namespace pelto {

std::optional<platform::URL> walletPassAddress(const nlohmann::json& notification) {
  if (!notification.is_object()) return std::nullopt;
  const auto data = notification.find("client_app_data");
  // Each level is type-checked before it is entered, so a non-object payload or a non-string
  // "wallet" gives nothing instead of a JSON exception.
  if (data == notification.end() || !data->is_object()) return std::nullopt;
  const auto wallet = data->find("wallet");
  if (wallet == data->end() || !wallet->is_string()) return std::nullopt;
  return platform::URL::parse(wallet->get_ref<const std::string&>());
}

}  // namespace pelto
