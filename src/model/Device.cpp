// SPDX-License-Identifier: MIT
#include "model/Device.hpp"

#include "pelto/SDKVersion.hpp"
#include "pelto/platform/Bundle.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/UTF8.hpp"

namespace pelto {

namespace {
// An identifier equal to this text is treated like an empty one and stored as absent.
constexpr std::string_view kNoAdvertisingIdentifier = "00000000-0000-0000-0000-000000000000";
constexpr const char* kUnknown = "Unknown";
}  // namespace

// The identifier is kept only when it is non-empty, differs from kNoAdvertisingIdentifier and is
// valid UTF-8. Otherwise it stays absent and is encoded as null. The location is stored as given.
Device::Device(std::string_view advertisingIdentifier, std::optional<Location> location)
    : location_(location) {
  // Text that is not UTF-8 could not be sent at all (the whole body would be dropped).
  if (!advertisingIdentifier.empty() && advertisingIdentifier != kNoAdvertisingIdentifier &&
      platform::isValidUTF8(advertisingIdentifier)) {
    advertisingIdentifier_ = std::string(advertisingIdentifier);
  }
}

std::string Device::systemName() const { return "iOS"; }

std::string Device::systemVersion() const { return platform::SystemInfo::systemVersion(); }

std::string Device::hardwareMake() const { return "Apple"; }

// An empty machine name or one that is not UTF-8 becomes "Unknown", so the request body can still
// be encoded.
std::string Device::hardwareModel() const {
  auto machine = platform::SystemInfo::machine();
  if (machine.empty() || !platform::isValidUTF8(machine)) return kUnknown;
  return machine;
}

std::string Device::localeIdentifier() const { return platform::SystemInfo::localeIdentifier(); }

std::string Device::timeZoneIdentifier() const {
  return platform::SystemInfo::timeZoneIdentifier();
}

std::string Device::sdkVersion() const { return SDK_VERSION; }

// Returns "Unknown" when the key is missing, holds a non-string value or holds text that is not
// UTF-8.
std::string Device::appVersion() const {
  const auto version =
      platform::Bundle::main().objectForInfoDictionaryKey(platform::Bundle::kShortVersionKey);
  if (!version || !version->is_string()) return kUnknown;
  const auto& text = version->get_ref<const std::string&>();
  return platform::isValidUTF8(text) ? text : std::string(kUnknown);
}

}  // namespace pelto
