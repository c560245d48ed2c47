// SPDX-License-Identifier: MIT
#include "api/APIDefinition.hpp"

#include "model/DeviceToken.hpp"
#include "model/JSONParser.hpp"
#include "pelto/Message.hpp"

namespace pelto {

// base is taken by value and overwritten with the entries of extra, so extra wins on a shared key.
// For example, caller headers replace the JSON Content-Type.
std::map<std::string, std::string> merged(std::map<std::string, std::string> base,
                                          const std::map<std::string, std::string>& extra) {
  for (const auto& [key, value] : extra) base.insert_or_assign(key, value);
  return base;
}

namespace {

// Built per request rather than kept in a global: a global map would be destroyed at exit while
// operations may still be building requests on other threads.
std::map<std::string, std::string> jsonHeaders() {
  return {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
}

// devicePath("app1", "d9") gives "/app1/devices/d9"; the ids are inserted exactly as given.
std::string devicePath(const std::string& appId, const std::string& deviceId) {
  return "/" + appId + "/devices/" + deviceId;
}

}  // namespace

// Encodes the body once, up front, and wraps parse in a decoder. The reply is decoded as JSON, and
// a reply that does not decode gives no result without parse ever being called.
template <class T>
HTTPResource<T> APIDefinition::commonJsonResource(std::string path, HTTPMethod method, const nlohmann::json& jsonBody,
                                                  const Headers& headers, ObjectParser<T> parse) {
  return {std::move(path), method, JSONParser::encode(jsonBody), merged(jsonHeaders(), headers),
          [parse = std::move(parse)](const platform::Data& body) -> std::optional<T> {
            auto object = JSONParser::decode(body);
            if (!object) return std::nullopt;
            return parse(*object);
          }};
}

// Works like commonJsonResource but decodes the reply through decodeJSONArray with keep. A reply
// that does not decode gives no result before parse runs.
template <class T>
HTTPResource<T> APIDefinition::commonJsonResources(std::string path, HTTPMethod method,
                                                   const nlohmann::json& jsonBody, const Headers& headers,
                                                   ListParser<T> parse,
                                                   std::function<bool(const nlohmann::json&)> keep) {
  return {std::move(path), method, JSONParser::encode(jsonBody), merged(jsonHeaders(), headers),
          [parse = std::move(parse), keep = std::move(keep)](const platform::Data& body) -> std::optional<T> {
            auto list = JSONParser::decodeJSONArray(body, keep);
            if (!list) return std::nullopt;
            return parse(*list);
          }};
}

// The JSON overload runs only after the reply has decoded, so any JSON answer succeeds.
std::optional<NoResult> APIDefinition::noResult(const nlohmann::json&) { return NoResult{}; }

// The Data overload ignores the body, so even an empty or non-JSON reply counts as success.
std::optional<NoResult> APIDefinition::noResult(const platform::Data&) { return NoResult{}; }

// Sends a POST to /{appId}/devices with the device's JSON; the reply must parse as a
// PeltoCredential.
HTTPResource<PeltoCredential> APIDefinition::registerDevice(const std::string& appId, const DeviceType& device) {
  return commonJsonResource<PeltoCredential>("/" + appId + "/devices", HTTPMethod::POST, device.encodeJSON(), {},
                                             PeltoCredential::fromJSON);
}

HTTPResource<PeltoCredential> APIDefinition::updateDevice(const std::string& appId, const std::string& deviceId,
                                                          const DeviceType& device) {
  // Sends a PUT to the device's own path and, like registration, expects a credential back.
  return commonJsonResource<PeltoCredential>(devicePath(appId, deviceId), HTTPMethod::PUT, device.encodeJSON(), {},
                                             PeltoCredential::fromJSON);
}

HTTPResource<NoResult> APIDefinition::updateDeviceInfo(const std::string& appId, const std::string& deviceId,
                                                       const DeviceType& device) {
  // Sends the same device JSON with PATCH and expects no credential, but the reply must still
  // decode as JSON to count as success.
  return commonJsonResource<NoResult>(devicePath(appId, deviceId), HTTPMethod::PATCH, device.encodeJSON(), {},
                                      [](const nlohmann::json& json) { return noResult(json); });
}

HTTPResource<NoResult> APIDefinition::unregisterDevice(const std::string& appId, const std::string& deviceId) {
  // Sends a DELETE with no body, and its parser reads raw data, so success does not depend on what
  // the server answers.
  return {devicePath(appId, deviceId), HTTPMethod::DELETE, std::nullopt, {},
          [](const platform::Data& data) { return noResult(data); }};
}

HTTPResource<NoResult> APIDefinition::registerPush(const std::string& appId, const std::string& deviceId,
                                                   const std::string& pushToken) {
  // The push token is wrapped in DeviceToken and posted to the device's push_registration path;
  // the reply must be JSON.
  return commonJsonResource<NoResult>(devicePath(appId, deviceId) + "/push_registration", HTTPMethod::POST,
                                      DeviceToken(pushToken).encodeJSON(), {},
                                      [](const nlohmann::json& json) { return noResult(json); });
}

HTTPResource<NoResult> APIDefinition::unregisterPush(const std::string& appId, const std::string& deviceId) {
  // Uses the same path as registerPush; like unregisterDevice, it needs no body and accepts any
  // reply.
  return {devicePath(appId, deviceId) + "/push_registration", HTTPMethod::DELETE, std::nullopt, {},
          [](const platform::Data& data) { return noResult(data); }};
}

HTTPResource<NoResult> APIDefinition::trackEvents(const std::string& appId, const std::string& deviceId,
                                                  const std::vector<Event>& events) {
  // Example: two events give the body {"events": [e1, e2]} with X-Event-Type set to the first
  // event's type name. An empty list still posts {"events": []} with the type "event".
  nlohmann::json list = nlohmann::json::array();
  for (const auto& event : events) list.push_back(event.encodeJSON());
  // The operation sends one type per request, so the first event names them all.
  std::string eventType = events.empty() ? "event" : std::string(events.front().eventType().name());
  return commonJsonResource<NoResult>(devicePath(appId, deviceId) + "/events", HTTPMethod::POST,
                                      nlohmann::json{{"events", std::move(list)}}, {{"X-Event-Type", eventType}},
                                      [](const nlohmann::json& json) { return noResult(json); });
}

HTTPResource<std::shared_ptr<MessageCollection>> APIDefinition::getMessages(const std::string& appId,
                                                                            const std::string& deviceId) {
  // Built from an empty object, which encodes to no body.
  return commonJsonResources<std::shared_ptr<MessageCollection>>(
      devicePath(appId, deviceId) + "/messages", HTTPMethod::GET, nlohmann::json::object(), {},
      [](const std::vector<nlohmann::json>& list) {
        // Each kept entry is decoded again by the MessageCollection constructor, which skips any
        // entry that Message::fromJSON rejects.
        return std::optional<std::shared_ptr<MessageCollection>>(std::make_shared<MessageCollection>(list));
      },
      // Entries that are no message would be skipped anyway; dropping them while the list is read
      // keeps a hostile answer of many empty objects from costing dozens of times its size.
      [](const nlohmann::json& entry) { return Message::fromJSON(entry).has_value(); });
}

}  // namespace pelto
