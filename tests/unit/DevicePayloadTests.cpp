// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "model/JSONParser.hpp"

#include "model/DeviceToken.hpp"
#include "model/Device.hpp"
#include "pelto/platform/Bundle.hpp"
#include "support/ScopedEnv.hpp"

using nlohmann::json;
using pelto::Device;
using pelto::DeviceToken;
using pelto::Location;
using pelto::platform::Bundle;

namespace {

// Restores the main bundle's short version after a test changes it.
class ShortVersionGuard {
 public:
  // Checks the JSON that Device and DeviceToken build for sending: a single "device" object whose
  // members come from the main bundle, the locale, the time zone and the advertising identifier
  // given, with null where a value is absent. ShortVersionGuard saves the bundle's short-version
  // entry when a test starts and, when the test ends, writes it back or deletes it if there was
  // none. That way tests that edit this shared entry do not affect later ones. Environment
  // variables go through ScopedEnv for the same reason.
  ShortVersionGuard()
      : saved_(Bundle::main().objectForInfoDictionaryKey(Bundle::kShortVersionKey)) {}
  // Runs at scope exit, after the test's own edits. An empty saved value means the key must be
  // removed, not written back as null.
  ~ShortVersionGuard() {
    if (saved_) {
      Bundle::main().setInfoEntry(Bundle::kShortVersionKey, *saved_);
    } else {
      Bundle::main().removeInfoEntry(Bundle::kShortVersionKey);
    }
  }

 private:
  // Empty when the key was missing at construction; otherwise holds whatever value, of any JSON
  // type, was stored.
  std::optional<json> saved_;
};

}  // namespace

TEST(Device, EncodesAllTenMembersWithNullsForAbsentValues) {
  ShortVersionGuard guard;
  // LC_ALL carries an encoding suffix here, and the expected locale "fr_FR" shows the suffix is
  // not part of the encoded value.
  pelto::test::ScopedEnv locale("LC_ALL", "fr_FR.UTF-8");
  pelto::test::ScopedEnv zone("TZ", "Europe/Paris");
  Bundle::main().setInfoEntry(Bundle::kShortVersionKey, "3.2.1");

  const auto encoded = Device("AD-1").encodeJSON();
  ASSERT_EQ(encoded.size(), 1u);
  const json& device = encoded.at("device");
  // Ten members: every key is present even when its value is null, as location is here with no
  // Location given.
  EXPECT_EQ(device.size(), 10u);
  EXPECT_EQ(device.at("os"), "iOS");
  EXPECT_EQ(device.at("hardware_make"), "Apple");
  EXPECT_EQ(device.at("sdk_version"), "1.0.8");
  EXPECT_EQ(device.at("app_version"), "3.2.1");
  EXPECT_EQ(device.at("advertising_id"), "AD-1");
  EXPECT_EQ(device.at("locale"), "fr_FR");
  EXPECT_EQ(device.at("timezone"), "Europe/Paris");
  EXPECT_TRUE(device.at("location").is_null());
  // os_version and hardware_model depend on the machine running the test, so only their type is
  // checked.
  EXPECT_TRUE(device.at("os_version").is_string());
  EXPECT_TRUE(device.at("hardware_model").is_string());
  EXPECT_FALSE(device.at("hardware_model").get<std::string>().empty());
}

TEST(Device, TreatsEmptyAndAllZeroAdvertisingIdentifiersAsAbsent) {
  const struct {
    const char* given;
    json expected;
  } cases[] = {
      {"", nullptr},
      {"00000000-0000-0000-0000-000000000000", nullptr},
      {"00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000001"},
      {" ", " "},
      {"\xC3\x28", nullptr},  // not UTF-8: could not be sent, so absent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Device(c.given).encodeJSON()["device"]["advertising_id"], c.expected) << c.given;
  }
}

TEST(Device, EncodesLocationAsLatitudeAndLongitude) {
  const auto encoded = Device("", Location{48.85, 2.35}).encodeJSON();
  EXPECT_EQ(encoded["device"]["location"], json({{"latitude", 48.85}, {"longitude", 2.35}}));
}

TEST(Device, AppVersionIsUnknownWithoutAStringShortVersion) {
  ShortVersionGuard guard;
  Bundle::main().removeInfoEntry(Bundle::kShortVersionKey);
  EXPECT_EQ(Device("").appVersion(), "Unknown");
  Bundle::main().setInfoEntry(Bundle::kShortVersionKey, 3);
  EXPECT_EQ(Device("").appVersion(), "Unknown");
  Bundle::main().setInfoEntry(Bundle::kShortVersionKey, std::string("1.\xFF"));
  EXPECT_EQ(Device("").appVersion(), "Unknown");
  // Even with an invalid UTF-8 short version, the whole payload must still encode, because
  // appVersion falls back to "Unknown".
  EXPECT_TRUE(pelto::JSONParser::encode(Device("").encodeJSON())) << "the description can be sent";
}

TEST(DeviceToken, EncodesThePushTokenUnderDevice) {
  EXPECT_EQ(DeviceToken("a1b2").encodeJSON(), json::parse(R"({"device":{"push_token":"a1b2"}})"));
}
