// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "api/APIDefinition.hpp"
#include "api/PeltoAPI.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "model/Device.hpp"
#include "platform/URLSession.hpp"
#include "support/LoopbackServer.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

/// What the server saw of one request.
struct Received {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // only the ones the library sets
  std::string body;
};

// Only these headers are copied into Received, so any other header the transport adds cannot make
// the comparison fail.
const char* const kWatchedHeaders[] = {"Content-Type", "Accept", "X-Event-Type", "Authorization"};

class APIDefinitionOverHTTP : public ::testing::Test {
 protected:
  APIDefinitionOverHTTP()
      : server_([this](httplib::Server& server) {
          auto record = [this](const httplib::Request& request, httplib::Response& response) {
            Received seen{request.method, request.path, {}, request.body};
            for (const char* name : kWatchedHeaders) {
              if (request.has_header(name)) seen.headers[name] = request.get_header_value(name);
            }
            // The handler runs on a server thread, so the list is changed only under its lock.
            received_.update([&](auto& list) { list.push_back(seen); });
            response.set_content(answer_.get(), "application/json");
          };
          for (const char* pattern : {R"(/mobile_apps/.*)"}) {
            server.Get(pattern, record);
            server.Post(pattern, record);
            server.Put(pattern, record);
            server.Patch(pattern, record);
            server.Delete(pattern, record);
          }
        }),
        api_(std::make_shared<HTTPResourceClient>(
            *platform::URL::parse(server_.baseURL() + "/mobile_apps"),
            asURLSessionType(platform::URLSession::make(platform::URLSessionConfiguration::defaultConfiguration())))) {}

  /// Sends one resource with token "tok" and returns what the server received.
  template <class T>
  Received send(HTTPResource<T> resource, std::string answer = "{}") {
    // The answer is set before the request is sent, so the server replies with this call's text.
    answer_.update([&](std::string& value) { value = std::move(answer); });
    test::Watched<int> done;
    // The callback must report success and run exactly once; done counts its calls.
    api_.request<T>("tok", std::move(resource), [&](ResourceResult<T> result) {
      EXPECT_TRUE(result.isSuccess()) << result.error().textualForm();
      done.update([](int& n) { ++n; });
    });
    EXPECT_TRUE(done.waitFor([](int n) { return n == 1; }));
    auto list = received_.get();
    // Clearing after each send means the next send sees only its own request, and the size check
    // below proves each resource causes exactly one request.
    received_.update([](auto& l) { l.clear(); });
    EXPECT_EQ(list.size(), 1u);
    // With no request received it returns an empty Received, so the checks fail instead of reading
    // past the end.
    return list.empty() ? Received{} : list.front();
  }

  test::Watched<std::string> answer_;  // read by the server thread, so locked like the rest
  test::Watched<std::vector<Received>> received_;
  // After what its handler threads use, so that state exists before they start and outlives them.
  test::LoopbackServer server_;
  // Built after server_ because its base URL comes from server_.baseURL().
  PeltoAPI api_;
};

TEST_F(APIDefinitionOverHTTP, EveryBuilderArrivesAsDescribed) {
  // Headers for resources that send or accept JSON; the GET of messages carries them too, although
  // it sends no body.
  const std::map<std::string, std::string> json = {{"Accept", "application/json"},
                                                   {"Authorization", "MobileAppToken tok"},
                                                   {"Content-Type", "application/json"}};
  // The two DELETE resources send only the authorization header.
  const std::map<std::string, std::string> bare = {{"Authorization", "MobileAppToken tok"}};
  Device device("ad-id", Location{48.85, 2.35});
  // A reply with a device id and an auth token, used as the answer to registerDevice and
  // updateDevice.
  const std::string credential = R"({"device": {"pelto_device_id": "d2"}, "auth_token": "t2"})";
  Event event(TrackedEventType::launch, nlohmann::json{{"k", "v"}});

  struct Expected {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    nlohmann::json body;  // null = no body
  };
  auto check = [](const Received& seen, const Expected& expected) {
    EXPECT_EQ(seen.method, expected.method) << expected.path;
    EXPECT_EQ(seen.path, expected.path);
    EXPECT_EQ(seen.headers, expected.headers) << expected.path;
    if (expected.body.is_null()) {
      EXPECT_TRUE(seen.body.empty()) << expected.path;
    } else {
      // Parsing with exceptions off turns a malformed body into a discarded value that never
      // equals the expected JSON, so it shows as a failed check rather than a throw.
      EXPECT_EQ(nlohmann::json::parse(seen.body, nullptr, false), expected.body) << expected.path;
    }
  };
  // Event posts carry the JSON headers plus X-Event-Type set to the event's type.
  auto events = json;
  events["X-Event-Type"] = "launch";

  check(send(APIDefinition::registerDevice("abc", device), credential),
        {"POST", "/mobile_apps/abc/devices", json, device.encodeJSON()});
  check(send(APIDefinition::updateDevice("abc", "def", device), credential),
        {"PUT", "/mobile_apps/abc/devices/def", json, device.encodeJSON()});
  check(send(APIDefinition::updateDeviceInfo("abc", "def", device)),
        {"PATCH", "/mobile_apps/abc/devices/def", json, device.encodeJSON()});
  // Since send asserts success, answering "not json" here and "" below shows that deletes do not
  // depend on the reply body.
  check(send(APIDefinition::unregisterDevice("abc", "def"), "not json"),
        {"DELETE", "/mobile_apps/abc/devices/def", bare, nullptr});
  check(send(APIDefinition::registerPush("abc", "def", "00AB10")),
        {"POST", "/mobile_apps/abc/devices/def/push_registration", json,
         nlohmann::json{{"device", {{"push_token", "00AB10"}}}}});
  check(send(APIDefinition::unregisterPush("abc", "def"), ""),
        {"DELETE", "/mobile_apps/abc/devices/def/push_registration", bare, nullptr});
  check(send(APIDefinition::trackEvents("abc", "def", {event})),
        {"POST", "/mobile_apps/abc/devices/def/events", events,
         nlohmann::json{{"events", nlohmann::json::array({event.encodeJSON()})}}});
  // "[]" is an empty message list, a valid answer for getMessages.
  check(send(APIDefinition::getMessages("abc", "def"), "[]"),
        {"GET", "/mobile_apps/abc/devices/def/messages", json, nullptr});
}

}  // namespace
}  // namespace pelto
