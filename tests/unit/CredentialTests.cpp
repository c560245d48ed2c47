// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>

#include "store/CredentialManager.hpp"
#include "store/KeychainStorage.hpp"
#include "store/LocalStorageKeys.hpp"
#include "support/InMemoryLocalStorage.hpp"
#include "support/TemporaryDataDirectory.hpp"

using nlohmann::json;
using pelto::CredentialManager;
using pelto::LocalStorageKeys;
using pelto::PeltoCredential;
using pelto::platform::Value;

TEST(PeltoCredential, ReadsTheRegistrationAnswer) {
  const struct {
    const char* why;
    const char* text;
    std::optional<PeltoCredential> expected;
  } cases[] = {
      {"well formed", R"({"device":{"pelto_device_id":"D1","x":1},"auth_token":"T1","y":2})",
       PeltoCredential("D1", "T1")},
      {"empty strings kept", R"({"device":{"pelto_device_id":""},"auth_token":""})",
       PeltoCredential("", "")},
      {"token inside device", R"({"device":{"pelto_device_id":"D1","auth_token":"T1"}})",
       std::nullopt},
      {"numeric id", R"({"device":{"pelto_device_id":7},"auth_token":"T1"})", std::nullopt},
      {"null token", R"({"device":{"pelto_device_id":"D1"},"auth_token":null})", std::nullopt},
      {"device not an object", R"({"device":"D1","auth_token":"T1"})", std::nullopt},
      {"no device", R"({"pelto_device_id":"D1","auth_token":"T1"})", std::nullopt},
      {"not an object", R"(["D1","T1"])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeltoCredential::fromJSON(json::parse(c.text)), c.expected) << c.why;
  }
}

TEST(PeltoCredential, RoundTripsThroughItsAttributes) {
  const PeltoCredential credential("D1", "T1");
  EXPECT_EQ(credential.attributes(), (Value::Dictionary{{"id", "D1"}, {"token", "T1"}}));
  EXPECT_EQ(PeltoCredential::fromAttributes(credential.attributes()), credential);
  EXPECT_NE(credential, PeltoCredential("D1", "T2"));
  EXPECT_NE(credential, PeltoCredential("D2", "T1"));
  const Value::Dictionary invalid[] = {
      {{"id", "D1"}},
      {{"token", "T1"}},
      {{"id", "D1"}, {"token", 5}},
      {{"id", Value::Dictionary{}}, {"token", "T1"}},
  };
  for (const auto& attributes : invalid) {
    EXPECT_FALSE(PeltoCredential::fromAttributes(attributes));
  }
}

TEST(CredentialManager, KeepsTheCurrentCredentialInTheStore) {
  auto storage = std::make_shared<pelto::test::InMemoryLocalStorage>();
  CredentialManager manager(storage);
  CredentialManager other(storage);
  EXPECT_FALSE(manager.currentCredential());
  manager.setCurrentCredential(PeltoCredential("D1", "T1"));
  EXPECT_EQ(other.currentCredential(), PeltoCredential("D1", "T1")) << "no state of its own";
  manager.setCurrentCredential(std::nullopt);
  EXPECT_FALSE(other.currentCredential());

  storage->setValue(Value(Value::Dictionary{{"id", "D1"}}),
                    LocalStorageKeys::currentCredential.key);
  EXPECT_FALSE(manager.currentCredential()) << "a stored map without a token is no credential";
}

TEST(CredentialManager, AddAndRemoveMaintainTheAllCredentialsMap) {
  auto storage = std::make_shared<pelto::test::InMemoryLocalStorage>();
  CredentialManager manager(storage);
  using Map = std::map<std::string, std::string>;
  manager.addCredential(PeltoCredential("A", "t1"));
  manager.addCredential(PeltoCredential("B", "t2"));
  manager.addCredential(PeltoCredential("A", "t3"));
  EXPECT_EQ(storage->get(LocalStorageKeys::allCredentials), (Map{{"A", "t3"}, {"B", "t2"}}));
  EXPECT_FALSE(manager.currentCredential()) << "adding does not touch the current credential";

  manager.removeCredential(PeltoCredential("A", "some other token"));
  EXPECT_EQ(storage->get(LocalStorageKeys::allCredentials), (Map{{"B", "t2"}}));
  const int writes = storage->writes;
  manager.removeCredential(PeltoCredential("Z", "t"));
  EXPECT_EQ(storage->writes, writes) << "removing an unknown device writes nothing";

  storage->setValue(Value(Value::Dictionary{{"B", 3}}), LocalStorageKeys::allCredentials.key);
  manager.addCredential(PeltoCredential("C", "t4"));
  EXPECT_EQ(storage->get(LocalStorageKeys::allCredentials), (Map{{"C", "t4"}}))
      << "an unreadable map starts afresh";
}

TEST(CredentialManager, WorksOverTheKeychainStore) {
  pelto::test::TemporaryDataDirectory directory;
  auto storage = std::make_shared<pelto::KeychainStorage>("Pelto");
  CredentialManager(storage).setCurrentCredential(PeltoCredential("D9", "T9"));
  CredentialManager(storage).addCredential(PeltoCredential("D9", "T9"));
  auto again = std::make_shared<pelto::KeychainStorage>("Pelto");
  EXPECT_EQ(CredentialManager(again).currentCredential(), PeltoCredential("D9", "T9"));
  EXPECT_EQ(again->get(LocalStorageKeys::allCredentials),
            (std::map<std::string, std::string>{{"D9", "T9"}}));
}
