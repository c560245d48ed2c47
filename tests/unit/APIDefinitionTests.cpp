// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "api/APIDefinition.hpp"
#include "model/Device.hpp"

namespace pelto {
namespace {

using platform::Data;
using platform::dataFromString;

// The one body the registerDevice and updateDevice parsers accept in the table below, and the
// source of the "dev-1"/"tok-1" credential checked in ParsersBuildTheirValues.
const std::string kCredentialJSON = R"({"device": {"pelto_device_id": "dev-1"}, "auth_token": "tok-1"})";
// A one-element message list. Only getMessages and the two unregister builders accept it; every
// builder that takes objects refuses it because it is an array.
const std::string kMessageJSON =
    R"([{"message_uid": "m1", "images": {"icon": "i", "main": "m"}, "title": "t", "subtitle": "s",
        "detail": "d", "read_status": 0, "extra_data": {}}])";

// An event with empty properties, used where a test only needs one event; trackEvents names its
// type in the X-Event-Type header, so the header is "launch" below.
Event launch() { return Event(TrackedEventType::launch, nlohmann::json::object()); }

/// Which bodies each builder's parser accepts: "" (empty), "{}", an object, "[]", a message
/// list, non-JSON text and a credential object.
TEST(APIDefinition, ParsersAcceptExactlyTheirAnswers) {
  // Each Case's expected vector is indexed by position in this list, so a body added or moved here
  // must be added or moved in every row too.
  const std::vector<std::string> bodies = {"", "{}", R"({"ok": true})", "[]", kMessageJSON, "not json",
                                           kCredentialJSON};
  struct Case {
    const char* name;
    std::function<bool(const Data&)> accepts;
    std::vector<bool> expected;  // per body, in the order above
  };
  Device device("");
  // Turns any builder's resource into a predicate on a body: it accepts when parse returns a
  // value, whatever that value holds. It is generic because the builders return different resource
  // types.
  auto accepts = [](auto resource) {
    return [resource](const Data& body) { return resource.parse(body).has_value(); };
  };
  // Reading the rows: the device builders want the credential object; updateDeviceInfo,
  // registerPush and trackEvents take an empty body or any object but no array or plain text; the
  // unregister builders take anything; getMessages takes an empty body or an array only.
  const Case cases[] = {
      {"registerDevice", accepts(APIDefinition::registerDevice("a", device)),
       {false, false, false, false, false, false, true}},
      {"updateDevice", accepts(APIDefinition::updateDevice("a", "d", device)),
       {false, false, false, false, false, false, true}},
      {"updateDeviceInfo", accepts(APIDefinition::updateDeviceInfo("a", "d", device)),
       {true, true, true, false, false, false, true}},
      {"registerPush", accepts(APIDefinition::registerPush("a", "d", "p")), {true, true, true, false, false, false, true}},
      {"trackEvents", accepts(APIDefinition::trackEvents("a", "d", {launch()})),
       {true, true, true, false, false, false, true}},
      {"unregisterDevice", accepts(APIDefinition::unregisterDevice("a", "d")), {true, true, true, true, true, true, true}},
      {"unregisterPush", accepts(APIDefinition::unregisterPush("a", "d")), {true, true, true, true, true, true, true}},
      {"getMessages", accepts(APIDefinition::getMessages("a", "d")), {true, false, false, true, true, false, false}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      // The message names builder and body, so a failing cell of the table can be found without
      // counting.
      EXPECT_EQ(c.accepts(dataFromString(bodies[i])), c.expected[i]) << c.name << " with body '" << bodies[i] << "'";
    }
  }
}

TEST(APIDefinition, ParsersBuildTheirValues) {
  // The credential is built from the nested device id and the top-level token.
  auto credential = APIDefinition::registerDevice("a", Device("")).parse(dataFromString(kCredentialJSON));
  ASSERT_TRUE(credential);
  EXPECT_EQ(*credential, PeltoCredential("dev-1", "tok-1"));

  // An empty body is an empty inbox, not a failure: the parse yields a value holding a non-null
  // pointer whose message list is empty.
  auto empty = APIDefinition::getMessages("a", "d").parse({});
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->messages.empty());
  auto inbox = APIDefinition::getMessages("a", "d").parse(dataFromString(kMessageJSON));
  ASSERT_TRUE(inbox && *inbox);
  ASSERT_EQ((*inbox)->messages.size(), 1u);
  EXPECT_EQ((*inbox)->messages[0].message_uid, "m1");
}

TEST(APIDefinition, VerbsPathsHeadersAndBodies) {
  Device device("");
  // The header pair every JSON request carries; the DELETE rows expect no headers at all, and
  // getMessages carries them although it sends no body.
  const std::map<std::string, std::string> json = {{"Accept", "application/json"},
                                                   {"Content-Type", "application/json"}};
  struct Case {
    const char* name;
    HTTPMethod method;
    std::string path;
    std::map<std::string, std::string> headers;
    bool hasBody;
    HTTPMethod actualMethod;
    std::string actualPath;
    std::map<std::string, std::string> actualHeaders;
    bool actualHasBody;
  };
  // Pairs the expected values with the ones read off the built resource, so the loop only
  // compares; the body check only asks whether requestBody holds a value.
  auto row = [](const char* name, HTTPMethod method, std::string path, std::map<std::string, std::string> headers,
                bool hasBody, const auto& resource) {
    return Case{name,         method,         std::move(path),  std::move(headers),
                hasBody,      resource.method, resource.path,   resource.headers,
                resource.requestBody.has_value()};
  };
  // trackEvents adds the event type header to the JSON pair; with the single launch() event its
  // value is "launch".
  auto events = json;
  events["X-Event-Type"] = "launch";
  const Case cases[] = {
      row("registerDevice", HTTPMethod::POST, "/abc/devices", json, true, APIDefinition::registerDevice("abc", device)),
      row("updateDevice", HTTPMethod::PUT, "/abc/devices/def", json, true,
          APIDefinition::updateDevice("abc", "def", device)),
      row("updateDeviceInfo", HTTPMethod::PATCH, "/abc/devices/def", json, true,
          APIDefinition::updateDeviceInfo("abc", "def", device)),
      row("unregisterDevice", HTTPMethod::DELETE, "/abc/devices/def", {}, false,
          APIDefinition::unregisterDevice("abc", "def")),
      row("registerPush", HTTPMethod::POST, "/abc/devices/def/push_registration", json, true,
          APIDefinition::registerPush("abc", "def", "tok")),
      row("unregisterPush", HTTPMethod::DELETE, "/abc/devices/def/push_registration", {}, false,
          APIDefinition::unregisterPush("abc", "def")),
      row("trackEvents", HTTPMethod::POST, "/abc/devices/def/events", events, true,
          APIDefinition::trackEvents("abc", "def", {launch()})),
      row("getMessages", HTTPMethod::GET, "/abc/devices/def/messages", json, false,
          APIDefinition::getMessages("abc", "def")),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actualMethod, c.method) << c.name;
    EXPECT_EQ(c.actualPath, c.path) << c.name;
    EXPECT_EQ(c.actualHeaders, c.headers) << c.name;
    EXPECT_EQ(c.actualHasBody, c.hasBody) << c.name;
  }
}

TEST(APIDefinition, EventsBodyAndTypeHeader) {
  // With no events the header falls back to "event", and a body is still sent, holding an empty
  // events array.
  auto none = APIDefinition::trackEvents("a", "d", {});
  EXPECT_EQ(none.headers.at("X-Event-Type"), "event");
  ASSERT_TRUE(none.requestBody);
  EXPECT_EQ(nlohmann::json::parse(platform::stringFromData(*none.requestBody)),
            nlohmann::json::parse(R"({"events": []})"));

  Event first(TrackedEventType::clickthru, nlohmann::json::object());
  Event second(TrackedEventType::clickthru, {{"k", 1}});
  // Both events are clickthru, so the header is "clickthru".
  auto two = APIDefinition::trackEvents("a", "d", {first, second});
  EXPECT_EQ(two.headers.at("X-Event-Type"), "clickthru");
  auto body = nlohmann::json::parse(platform::stringFromData(*two.requestBody));
  ASSERT_EQ(body.at("events").size(), 2u);
  // Each event appears as its own encodeJSON output, in the order given.
  EXPECT_EQ(body["events"][0], first.encodeJSON());
  EXPECT_EQ(body["events"][1], second.encodeJSON());

  // The push token goes inside a device object as the given string, leading zeros kept.
  auto push = APIDefinition::registerPush("a", "d", "00AB10");
  EXPECT_EQ(nlohmann::json::parse(platform::stringFromData(*push.requestBody)),
            nlohmann::json::parse(R"({"device": {"push_token": "00AB10"}})"));
}

}  // namespace
}  // namespace pelto
