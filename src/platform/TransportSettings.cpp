// SPDX-License-Identifier: MIT
#include "platform/TransportSettings.hpp"

#include <string_view>
#include <variant>

namespace pelto::platform {
namespace {

// Reserved property names; a dot-free prefix no host request property is expected to use.
constexpr std::string_view kCAFile = "pelto-transport-ca-file";
constexpr std::string_view kCADirectory = "pelto-transport-ca-directory";
constexpr std::string_view kReplacesSystemTrust = "pelto-transport-replaces-system-trust";
constexpr std::string_view kPinnedPublicKey = "pelto-transport-pinned-public-key";
constexpr std::string_view kProxy = "pelto-transport-proxy";

// Only non-empty strings are stored, so a request without settings gains no properties, and `of`
// reads a missing key back as the same empty string.
void put(URLRequest& request, std::string_view key, const std::string& value) {
  if (!value.empty()) request.setProperty(value, key);
}

// Gives the empty string when the property is absent or holds something other than a string, such
// as a bool stored under the same name.
std::string text(const URLRequest& request, std::string_view key) {
  auto value = request.property(key);
  const auto* string = value ? std::get_if<std::string>(&*value) : nullptr;
  return string ? *string : std::string();
}

}  // namespace

void TransportSettings::applyTo(URLRequest& request) const {
  put(request, kCAFile, caFile);
  put(request, kCADirectory, caDirectory);
  put(request, kPinnedPublicKey, pinnedPublicKey);
  put(request, kProxy, proxy);
  // The flag is stored only when true; `of` reads a missing or non-bool property as false, so a
  // false flag survives the round trip without being written.
  if (replacesSystemTrust) request.setProperty(true, kReplacesSystemTrust);
}

TransportSettings TransportSettings::of(const URLRequest& request) {
  TransportSettings settings;
  settings.caFile = text(request, kCAFile);
  settings.caDirectory = text(request, kCADirectory);
  settings.pinnedPublicKey = text(request, kPinnedPublicKey);
  settings.proxy = text(request, kProxy);
  auto replaces = request.property(kReplacesSystemTrust);
  const auto* flag = replaces ? std::get_if<bool>(&*replaces) : nullptr;
  settings.replacesSystemTrust = flag != nullptr && *flag;
  return settings;
}

}  // namespace pelto::platform
