// SPDX-License-Identifier: MIT
// The device-facing endpoints of pelto-service, driven over HTTP against the real binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/ServiceProcess.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;

// Fixture for the device endpoints. Each test gets its own ServiceProcess and one device
// registered under app "abc". Both are asserted in SetUp, so a test body never runs against a
// service that failed to start or without a credential.
class PeltoServiceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start error is streamed into the failure message so a failed launch says why. A fatal
    // failure here stops gtest from running the test body.
    ASSERT_TRUE(service.started()) << service.startError();
    auto registered = service.registerDevice("abc");
    ASSERT_TRUE(registered.has_value());
    // credential holds the deviceId and authToken that devicePath and authorized reuse for the
    // rest of the test.
    credential = *registered;
  }

  // With the default empty suffix this is the device resource itself. The suffix "/messages" gives
  // "/mobile_apps/abc/devices/<deviceId>/messages". The app "abc" matches the registration made in
  // SetUp.
  std::string devicePath(const std::string& suffix = "") const {
    return "/mobile_apps/abc/devices/" + credential.deviceId + suffix;
  }

  // Picks the httplib call by verb name. Every string other than GET, POST, PUT or PATCH is sent
  // as DELETE, and GET sends no body. Each call takes a fresh client from the service.
  httplib::Result send(const std::string& method, const std::string& path,
                       const httplib::Headers& headers, const std::string& body = "") {
    auto cli = service.client();
    if (method == "GET") return cli.Get(path.c_str(), headers);
    if (method == "POST") return cli.Post(path.c_str(), headers, body, "application/json");
    if (method == "PUT") return cli.Put(path.c_str(), headers, body, "application/json");
    if (method == "PATCH") return cli.Patch(path.c_str(), headers, body, "application/json");
    return cli.Delete(path.c_str(), headers, body, "application/json");
  }

  // Always sends the token obtained in SetUp, even after a test has rotated, expired or revoked
  // it. Several tests rely on this to probe the old token.
  httplib::Result authorized(const std::string& method, const std::string& path,
                             const std::string& body = "") {
    return send(method, path, ServiceProcess::authorization(credential.authToken), body);
  }

  // Parses with exceptions disabled, so a malformed body yields a discarded value whose is_object
  // and contains are false. Assertions then fail instead of throwing. res is dereferenced, so
  // callers check it first.
  static json bodyOf(const httplib::Result& res) { return json::parse(res->body, nullptr, false); }

  ServiceProcess service;
  ServiceProcess::Credential credential;
};

// Registers three more devices. Each answer must carry a device id and a token not seen before,
// including the fixture's own. std::set::insert reports false in .second on a duplicate.
TEST_F(PeltoServiceApiTest, RegistrationAnswersTheCredentialLayoutWithFreshIdentifiers) {
  auto cli = service.client();
  std::set<std::string> ids{credential.deviceId};
  std::set<std::string> tokens{credential.authToken};
  for (int i = 0; i < 3; ++i) {
    const auto res = cli.Post("/mobile_apps/abc/devices", ServiceProcess::sampleDeviceJson().dump(),
                              "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const json body = bodyOf(res);
    ASSERT_TRUE(body.is_object());
    // The token sits beside "device", not inside it.
    EXPECT_EQ(body.size(), 2U);
    ASSERT_TRUE(body["device"].is_object());
    ASSERT_TRUE(body["device"]["pelto_device_id"].is_string());
    ASSERT_TRUE(body["auth_token"].is_string());
    EXPECT_FALSE(body["device"].contains("auth_token"));
    EXPECT_TRUE(ids.insert(body["device"]["pelto_device_id"].get<std::string>()).second);
    EXPECT_TRUE(tokens.insert(body["auth_token"].get<std::string>()).second);
  }
  // The stored record is read through the service's side channel, not the API. Its device member
  // must equal the submitted description exactly.
  const auto record = service.device(credential.deviceId);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["app_id"], "abc");
  EXPECT_EQ((*record)["auth_token"], credential.authToken);
  EXPECT_EQ((*record)["device"], ServiceProcess::sampleDeviceJson()["device"]);
}

// Anything that is not a JSON object is answered 400. Well-formed JSON that fails the device
// schema is answered 422. Removing location or advertising_id, a numeric os_version, or a location
// without longitude is refused. A complete location or a string advertising id is accepted.
TEST_F(PeltoServiceApiTest, RegistrationChecksTheDeviceDescription) {
  const json valid = ServiceProcess::sampleDeviceJson();
  // Both helpers start from a copy of valid, so each case changes exactly one member and no case
  // leaks into the next.
  auto withDevice = [&](const char* key, const json& value) {
    json body = valid;
    body["device"][key] = value;
    return body.dump();
  };
  auto without = [&](const char* key) {
    json body = valid;
    body["device"].erase(key);
    return body.dump();
  };
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"not JSON", "device=1", 400},
      {"JSON list", "[]", 400},
      {"empty body", "", 400},
      {"no device member", R"({"os":"iOS"})", 422},
      {"location missing", without("location"), 422},
      {"advertising id missing", without("advertising_id"), 422},
      {"os_version a number", withDevice("os_version", 17), 422},
      {"location without longitude", withDevice("location", {{"latitude", 1.0}}), 422},
      {"location present", withDevice("location", {{"latitude", 48.85}, {"longitude", 2.35}}), 201},
      {"advertising id present", withDevice("advertising_id", "AAAA-1"), 201},
  };
  auto cli = service.client();
  for (const auto& c : cases) {
    // Labels any failure inside this iteration with the case name, since all cases share one
    // assertion site.
    SCOPED_TRACE(c.name);
    const auto res = cli.Post("/mobile_apps/abc/devices", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Every refusal must explain itself with an "error" member. Successful registrations are not
    // parsed here.
    if (c.status != 201) {
      EXPECT_TRUE(bodyOf(res).contains("error"));
    }
  }
}

// Crosses every authenticated endpoint with every refused header set, 7 × 5 = 35 requests. Each
// must be answered 401 with the MobileAppToken challenge.
TEST_F(PeltoServiceApiTest, EveryAuthenticatedEndpointRefusesMissingOrWrongTokens) {
  const std::string device = ServiceProcess::sampleDeviceJson().dump();
  const std::string push = R"({"device":{"push_token":"abcd"}})";
  const struct {
    const char* method;
    std::string path;
    std::string body;
  } endpoints[] = {
      {"PUT", devicePath(), device},
      {"PATCH", devicePath(), device},
      {"DELETE", devicePath(), ""},
      {"POST", devicePath("/push_registration"), push},
      {"DELETE", devicePath("/push_registration"), ""},
      {"POST", devicePath("/events"), R"({"events":[]})"},
      {"GET", devicePath("/messages"), ""},
  };
  // Covers no header, a wrong token, the right token under another scheme, the scheme with an
  // empty token, and a token that merely starts with the real one. A prefix comparison would
  // therefore fail this test.
  const std::pair<const char*, httplib::Headers> refused[] = {
      {"no header", {}},
      {"wrong token", ServiceProcess::authorization("not-the-token")},
      {"token of another scheme", {{"Authorization", "Bearer " + credential.authToken}}},
      {"scheme without token", {{"Authorization", "MobileAppToken "}}},
      {"token with a suffix", ServiceProcess::authorization(credential.authToken + "x")},
  };
  for (const auto& endpoint : endpoints) {
    for (const auto& [name, headers] : refused) {
      SCOPED_TRACE(std::string(endpoint.method) + " " + endpoint.path + ": " + name);
      // X-Event-Type is added to every request so the events endpoint cannot answer 400 for a
      // missing header instead of checking authentication. The other endpoints receive it too.
      auto withType = headers;
      withType.emplace("X-Event-Type", "event");
      const auto res = send(endpoint.method, endpoint.path, withType, endpoint.body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "MobileAppToken");
    }
  }
  // Nothing refused changed the device.
  const auto record = service.device(credential.deviceId);
  ASSERT_TRUE(record);
  // An unchanged token shows that no refused PUT rotated it. registered still true shows that no
  // refused DELETE went through.
  EXPECT_EQ((*record)["auth_token"], credential.authToken);
  EXPECT_EQ((*record)["registered"], true);
}

// Even with a valid token, an unknown device id and a real device under another app both answer
// 404, so lookup depends on the app as well as the id. An unrouted path under the app is 404 too.
TEST_F(PeltoServiceApiTest, UnknownDeviceOrAppAnswersNotFound) {
  for (const std::string& path :
       {std::string("/mobile_apps/abc/devices/nope/messages"),
        "/mobile_apps/other/devices/" + credential.deviceId + "/messages"}) {
    SCOPED_TRACE(path);
    const auto res = authorized("GET", path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
  const auto res = authorized("GET", "/mobile_apps/abc/nothing_here");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

// A route that exists only for GET answers 405 to POST. The Allow header names just GET.
TEST_F(PeltoServiceApiTest, WrongVerbOnAKnownPathAnswersMethodNotAllowed) {
  const auto res = authorized("POST", devicePath("/messages"), "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->get_header_value("Allow"), "GET");
}

// PUT keeps the device id but issues a new token. The old token is then refused, the new one
// works, and the stored rotation counter reads 1.
TEST_F(PeltoServiceApiTest, PutRotatesTheTokenAndRevokesTheOldOne) {
  const auto res = authorized("PUT", devicePath(), ServiceProcess::sampleDeviceJson().dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const json body = bodyOf(res);
  EXPECT_EQ(body["device"]["pelto_device_id"], credential.deviceId);
  ASSERT_TRUE(body["auth_token"].is_string());
  const std::string rotated = body["auth_token"];
  EXPECT_NE(rotated, credential.authToken);

  // authorized still sends the pre-rotation token, which is what is being refused here.
  const auto old = authorized("GET", devicePath("/messages"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 401);
  const auto fresh = send("GET", devicePath("/messages"), ServiceProcess::authorization(rotated));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ((*service.device(credential.deviceId))["token_rotations"], 1);
}

// An expired token is refused on normal calls with "token expired", yet one PUT made with it
// succeeds. A second PUT with the same expired token is 401, while the token issued by the first
// PUT works.
TEST_F(PeltoServiceApiTest, ExpiredTokenIsRefusedButStillReauthenticates) {
  ASSERT_TRUE(service.expireToken(credential.deviceId));
  const auto refused = authorized("GET", devicePath("/messages"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(bodyOf(refused)["error"], "token expired");

  // Re-authentication is sent with the token that was just refused.
  const auto reauth = authorized("PUT", devicePath(), ServiceProcess::sampleDeviceJson().dump());
  ASSERT_TRUE(reauth);
  ASSERT_EQ(reauth->status, 200);
  const std::string fresh = bodyOf(reauth)["auth_token"];

  // Sent with the original, expired token again, not with fresh.
  const auto again = authorized("PUT", devicePath(), ServiceProcess::sampleDeviceJson().dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401) << "an expired token re-authenticates once only";
  const auto ok = send("GET", devicePath("/messages"), ServiceProcess::authorization(fresh));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// With revoke set, even the re-authenticating PUT is refused, unlike plain expiry. expireToken
// returns false for an unknown device.
TEST_F(PeltoServiceApiTest, RevokedTokenCannotReauthenticate) {
  ASSERT_TRUE(service.expireToken(credential.deviceId, /*revoke=*/true));
  const auto reauth = authorized("PUT", devicePath(), ServiceProcess::sampleDeviceJson().dump());
  ASSERT_TRUE(reauth);
  EXPECT_EQ(reauth->status, 401);
  EXPECT_FALSE(service.expireToken("no-such-device"));
}

// PATCH replaces the stored description, and an empty device member is 422. DELETE answers exactly
// "{}" and leaves the record with registered false rather than removing it. After that, both
// reading and re-authenticating with the old token are 401.
TEST_F(PeltoServiceApiTest, PatchUpdatesTheDescriptionAndDeleteUnregisters) {
  json updated = ServiceProcess::sampleDeviceJson();
  updated["device"]["location"] = {{"latitude", 48.85}, {"longitude", 2.35}};
  const auto patch = authorized("PATCH", devicePath(), updated.dump());
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 200);
  EXPECT_TRUE(bodyOf(patch).is_object());
  EXPECT_EQ((*service.device(credential.deviceId))["device"], updated["device"]);

  const auto invalid = authorized("PATCH", devicePath(), R"({"device":{}})");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 422);

  const auto removed = authorized("DELETE", devicePath());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 200);
  EXPECT_EQ(removed->body, "{}");
  EXPECT_EQ((*service.device(credential.deviceId))["registered"], false);
  // PUT is included because re-authentication is the one path that could otherwise revive the
  // token. Both verbs carry the sample body; GET drops it.
  for (const char* method : {"GET", "PUT"}) {
    const auto after =
        authorized(method, method == std::string("GET") ? devicePath("/messages") : devicePath(),
                   ServiceProcess::sampleDeviceJson().dump());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401) << method;
  }
}

// The push token must be a string nested under "device". Refused bodies leave the stored token
// untouched, and DELETE stores null.
TEST_F(PeltoServiceApiTest, PushRegistrationIsStoredAndCleared) {
  const auto registered =
      authorized("POST", devicePath("/push_registration"), R"({"device":{"push_token":"a1b2"}})");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->status, 200);
  EXPECT_EQ((*service.device(credential.deviceId))["push_token"], "a1b2");

  // A top-level token, a numeric token and a non-JSON body. Either 400 or 422 is accepted for
  // each.
  for (const char* body : {R"({"push_token":"a1b2"})", R"({"device":{"push_token":7}})", "x"}) {
    SCOPED_TRACE(body);
    const auto bad = authorized("POST", devicePath("/push_registration"), body);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->status == 400 || bad->status == 422) << bad->status;
  }
  EXPECT_EQ((*service.device(credential.deviceId))["push_token"], "a1b2");

  const auto cleared = authorized("DELETE", devicePath("/push_registration"));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_TRUE((*service.device(credential.deviceId))["push_token"].is_null());
}

// The header must name the type of every event in the batch. An empty list is accepted only under
// the type "event". A missing header is 400, not 422. An event without attributes is 422.
TEST_F(PeltoServiceApiTest, EventsAreCheckedAgainstTheEventTypeHeader) {
  auto event = [](const char* type, const char* uuid) {
    return json{{"uuid", uuid},
                {"type", type},
                {"timestamp", "2026-12-12T10:00:00.000Z"},
                {"attributes", {{"k", "v"}}}};
  };
  auto post = [&](const char* header, const json& events) {
    auto headers = ServiceProcess::authorization(credential.authToken);
    // A null header pointer omits X-Event-Type entirely.
    if (header) headers.emplace("X-Event-Type", header);
    return send("POST", devicePath("/events"), headers, json{{"events", events}}.dump());
  };
  const struct {
    const char* name;
    const char* header;
    json events;
    int status;
  } cases[] = {
      {"two launches", "launch", json::array({event("launch", "A"), event("launch", "B")}), 200},
      {"empty list named event", "event", json::array(), 200},
      {"header names another type", "clickthru", json::array({event("launch", "C")}), 422},
      {"mixed batch", "launch", json::array({event("launch", "D"), event("clickthru", "E")}), 422},
      {"empty list with a type", "launch", json::array(), 422},
      {"no header", nullptr, json::array({event("launch", "F")}), 400},
      {"event without attributes", "launch",
       json::array({{{"uuid", "G"}, {"type", "launch"}, {"timestamp", "t"}}}), 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = post(c.header, c.events);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      // accepted equals the number of events posted, e.g. 2 for the two launches and 0 for the
      // empty list.
      EXPECT_EQ(bodyOf(res)["accepted"], c.events.size());
    } else {
      EXPECT_TRUE(bodyOf(res).contains("error"));
    }
  }
  // Only the accepted batch was kept, in order, with the header it came with.
  const auto events = service.events();
  ASSERT_TRUE(events);
  // Only "two launches" stored anything. The empty "event" batch added no records and every
  // refused batch was dropped, which leaves exactly 2.
  ASSERT_EQ(events->size(), 2U);
  EXPECT_EQ((*events)[0]["event"], event("launch", "A"));
  EXPECT_EQ((*events)[1]["event"]["uuid"], "B");
  EXPECT_EQ((*events)[1]["x_event_type"], "launch");
  EXPECT_EQ((*events)[1]["pelto_device_id"], credential.deviceId);
}

// A fresh device's inbox is an empty array. Seeded messages are served to that device only, in
// seeding order.
TEST_F(PeltoServiceApiTest, InboxAnswersTheSeededMessagesOfThatDevice) {
  const auto empty = authorized("GET", devicePath("/messages"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(bodyOf(empty), json::array());

  const json first = json::array(
      {ServiceProcess::sampleMessageJson("m1"), ServiceProcess::sampleMessageJson("m2")});
  ASSERT_TRUE(service.seedMessages(credential.deviceId, first));
  // Malformed entries are served as seeded, so the client's skipping can be exercised.
  ASSERT_TRUE(service.seedMessages(credential.deviceId, json::array({{{"title", 1}}}), true));
  const auto other = service.registerDevice("abc");
  ASSERT_TRUE(other);

  const auto inbox = authorized("GET", devicePath("/messages"));
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->status, 200);
  // The second seed was appended after the first batch, not substituted for it. The malformed
  // entry is therefore the last element.
  json expected = first;
  expected.push_back({{"title", 1}});
  EXPECT_EQ(bodyOf(inbox), expected);

  const auto otherInbox = send("GET", "/mobile_apps/abc/devices/" + other->deviceId + "/messages",
                               ServiceProcess::authorization(other->authToken));
  ASSERT_TRUE(otherInbox);
  EXPECT_EQ(bodyOf(otherInbox), json::array());

  // seedMessages refuses anything that is not an array, and any unknown device.
  EXPECT_FALSE(service.seedMessages(credential.deviceId, json{{"not", "a list"}}));
  EXPECT_FALSE(service.seedMessages("no-such-device", first));
}

// The log holds exactly two entries: the registration from SetUp and this GET. The body is logged
// as a raw string, hence the parse. fault is null for an ordinary request, and REMOTE_ADDR is not
// among the recorded headers.
TEST_F(PeltoServiceApiTest, RequestLogRecordsWhatArrivedAndTheAnswer) {
  ASSERT_TRUE(authorized("GET", devicePath("/messages")));
  const auto log = service.requests();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2U);
  const json& registration = (*log)[0];
  EXPECT_EQ(registration["method"], "POST");
  EXPECT_EQ(registration["path"], "/mobile_apps/abc/devices");
  EXPECT_EQ(json::parse(registration["body"].get<std::string>()),
            ServiceProcess::sampleDeviceJson());
  EXPECT_EQ(registration["status"], 201);
  const json& inbox = (*log)[1];
  EXPECT_EQ(inbox["headers"]["Authorization"], "MobileAppToken " + credential.authToken);
  EXPECT_EQ(inbox["status"], 200);
  EXPECT_TRUE(inbox["fault"].is_null());
  EXPECT_FALSE(inbox["headers"].contains("REMOTE_ADDR"));

  // reset empties the request log and forgets registered devices.
  ASSERT_TRUE(service.reset());
  EXPECT_EQ(*service.requests(), json::array());
  EXPECT_FALSE(service.device(credential.deviceId).has_value());
}

// Fixture for launch options. It builds a directory holding a subdirectory, a small binary file
// and a one-message JSON file, and removes it in TearDown. The process id in the name keeps
// concurrent test processes apart.
class PeltoServiceOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() /
                ("pelto-service-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory / "sub");
    // Written in binary mode with an explicit length, so the same six bytes can be compared byte
    // for byte when served.
    std::ofstream(directory / "demo.pkpass", std::ios::binary) << std::string("PK\x03\x04zz", 6);
    std::ofstream(directory / "messages.json")
        << json::array({ServiceProcess::sampleMessageJson("welcome")}).dump();
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::filesystem::path directory;
};

// The file is served with the pkpass content type. A missing file, plain and percent-encoded "..",
// a subdirectory and an empty name must all be answered with something other than 200.
TEST_F(PeltoServiceOptionsTest, FilesAreServedFromTheFilesDirectoryOnly) {
  ServiceProcess service({{"--files", directory.string()}});
  ASSERT_TRUE(service.started()) << service.startError();
  auto cli = service.client();
  const auto pass = cli.Get("/_files/demo.pkpass");
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->status, 200);
  EXPECT_EQ(pass->body, std::string("PK\x03\x04zz", 6));
  EXPECT_EQ(pass->get_header_value("Content-Type"), "application/vnd.apple.pkpass");
  for (const char* path : {"/_files/missing.pkpass", "/_files/../messages.json", "/_files/sub",
                           "/_files/%2e%2e%2fmessages.json", "/_files/"}) {
    SCOPED_TRACE(path);
    const auto res = cli.Get(path);
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 200);
  }
}

// The --messages file fills the inbox of a device registered after start, so its first read
// returns that file's message.
TEST_F(PeltoServiceOptionsTest, DefaultMessagesSeedEveryNewDevice) {
  ServiceProcess service({{"--messages", (directory / "messages.json").string()}});
  ASSERT_TRUE(service.started()) << service.startError();
  const auto device = service.registerDevice("abc");
  ASSERT_TRUE(device);
  auto cli = service.client();
  const auto inbox = cli.Get(("/mobile_apps/abc/devices/" + device->deviceId + "/messages").c_str(),
                             ServiceProcess::authorization(device->authToken));
  ASSERT_TRUE(inbox);
  EXPECT_EQ(json::parse(inbox->body), json::array({ServiceProcess::sampleMessageJson("welcome")}));
}

// With a 512-byte limit, the 600-character os_version pushes the body over it and gets 413. The
// ordinary sample registration still succeeds afterwards, so the refusal did not disturb the
// service.
TEST_F(PeltoServiceOptionsTest, BodiesAboveTheLimitAreRefused) {
  ServiceProcess service({{"--max-body", "512"}});
  ASSERT_TRUE(service.started()) << service.startError();
  json device = ServiceProcess::sampleDeviceJson();
  device["device"]["os_version"] = std::string(600, '9');
  auto cli = service.client();
  const auto big = cli.Post("/mobile_apps/abc/devices", device.dump(), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_TRUE(service.registerDevice("abc").has_value());
}

}  // namespace
}  // namespace pelto::test
