// SPDX-License-Identifier: MIT
// The device's credential from hostile bytes, read both ways it reaches the library: as the body
// of the answer to registration (JSON) and as the stored value of the current credential and of
// the map of all credentials (keyed-archive bytes, as the keychain holds them). Neither may
// crash, hang or leak; a credential read must carry exactly the fields it was read from, and
// whatever was stored, storing a credential afterwards must work and read back.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ArchivedMemoryStorage.hpp"
#include "api/APIDefinition.hpp"
#include "model/Device.hpp"
#include "model/JSONParser.hpp"
#include "store/CredentialManager.hpp"
#include "store/LocalStorageKeys.hpp"

namespace {

using pelto::PeltoCredential;
using pelto::platform::Data;
using pelto::platform::Value;
using Keys = pelto::LocalStorageKeys;

void require(bool condition) {
  if (!condition) std::abort();
}

// The credential an answer names, read without the library's reader.
std::optional<PeltoCredential> namedIn(const nlohmann::json& answer) {
  const auto device = answer.find("device");
  const auto token = answer.find("auth_token");
  if (device == answer.end() || !device->is_object() || token == answer.end() || !token->is_string()) {
    return std::nullopt;
  }
  const auto id = device->find("pelto_device_id");
  if (id == device->end() || !id->is_string()) return std::nullopt;
  return PeltoCredential(id->get<std::string>(), token->get<std::string>());
}

void storesAndReadsBack(const std::shared_ptr<pelto::fuzz::ArchivedMemoryStorage>& storage,
                        const PeltoCredential& credential) {
  pelto::CredentialManager manager(storage);
  const auto before = storage->get(Keys::allCredentials);
  require(manager.setCurrentCredential(credential));
  require(manager.currentCredential() == credential);
  require(manager.addCredential(credential));
  const auto all = storage->get(Keys::allCredentials);
  require(all && all->at(credential.deviceId()) == credential.authToken());
  if (before) {  // a readable map keeps the other devices' entries
    for (const auto& [device, token] : *before) {
      require(device == credential.deviceId() || all->at(device) == token);
    }
  }
  manager.removeCredential(credential);
  const auto left = storage->get(Keys::allCredentials);
  require(left && !left->contains(credential.deviceId()));
}

void readAsAnswer(const Data& body) {
  static const auto registration = pelto::APIDefinition::registerDevice("app", pelto::Device(""));
  const auto credential = registration.parse(body);
  const auto answer = pelto::JSONParser::decode(body);
  require(credential == (answer ? namedIn(*answer) : std::nullopt));
  if (credential) storesAndReadsBack(std::make_shared<pelto::fuzz::ArchivedMemoryStorage>(), *credential);
}

void readAsStored(const Data& bytes) {
  auto storage = std::make_shared<pelto::fuzz::ArchivedMemoryStorage>();
  storage->plant(Keys::currentCredential.key, bytes);
  storage->plant(Keys::allCredentials.key, bytes);
  const auto stored = pelto::CredentialManager(storage).currentCredential();
  const auto value = pelto::platform::KeyedArchiver::unarchive(bytes);
  const auto* attributes = value ? value->dictionaryIf() : nullptr;
  if (stored) {
    require(attributes != nullptr);
    require(*attributes->at("id").stringIf() == stored->deviceId());
    require(*attributes->at("token").stringIf() == stored->authToken());
    require(PeltoCredential::fromAttributes(stored->attributes()) == stored);
  } else if (attributes != nullptr && attributes->contains("id") && attributes->contains("token")) {
    require(!attributes->at("id").isString() || !attributes->at("token").isString());
  }
  storesAndReadsBack(storage, stored.value_or(PeltoCredential("device", "token")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const Data data(bytes, bytes + size);
  readAsAnswer(data);
  readAsStored(data);
  return 0;
}
