// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "api/PeltoAPI.hpp"
#include "http/HTTPResourceClient.hpp"
#include "support/FakeURLSession.hpp"

namespace pelto {
namespace {

using platform::dataFromString;

struct Greeting {
  std::string text;
};

// A GET of /abc/devices with no body. Its parser turns the whole response body into a Greeting and
// never returns empty.
HTTPResource<Greeting> greeting() {
  return {"/abc/devices", HTTPMethod::GET, std::nullopt, {}, [](const platform::Data& body) {
            return std::optional<Greeting>(Greeting{platform::stringFromData(body)});
          }};
}

TEST(PeltoAPI, AttachesTheTokenAndPassesTheTypedResultThrough) {
  // The fake session answers a request with a body of hello and status 200.
  auto session =
      std::make_shared<test::FakeURLSession>(test::FakeReply{dataFromString("hello"), test::httpResponse(200), {}});
  PeltoAPI api(std::make_shared<HTTPResourceClient>(*platform::URL::parse("http://127.0.0.1:1/m"), session));

  std::vector<std::string> received;
  // The first request has no token and the second has t.
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("t")}) {
    // received is checked right after the loop, so this callback must already have run by the time
    // request returns with this session.
    api.request<Greeting>(token, greeting(), [&](ResourceResult<Greeting> result) {
      ASSERT_TRUE(result.isSuccess());
      received.push_back(result.value().text);
    });
  }
  // With a null callback the request is still sent, as the third recorded request shows.
  api.request<Greeting>("t2", greeting(), nullptr);

  EXPECT_EQ(received, (std::vector<std::string>{"hello", "hello"}));
  auto sent = session->resumedRequests();
  ASSERT_EQ(sent.size(), 3u);
  // Without a token, no Authorization header is added. With one, its value is the token prefixed
  // by MobileAppToken and a space.
  EXPECT_FALSE(sent[0].value("Authorization"));
  EXPECT_EQ(sent[1].value("Authorization"), "MobileAppToken t");
  EXPECT_EQ(sent[2].value("Authorization"), "MobileAppToken t2");
}

TEST(PeltoAPI, PassesFailuresUnchanged) {
  // No body, with status 401.
  auto session = std::make_shared<test::FakeURLSession>(test::FakeReply{std::nullopt, test::httpResponse(401), {}});
  PeltoAPI api(std::make_shared<HTTPResourceClient>(*platform::URL::parse("http://127.0.0.1:1/m"), session));
  std::optional<ResourceResult<Greeting>> outcome;
  api.request<Greeting>("t", greeting(), [&](ResourceResult<Greeting> result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome && outcome->isFailure());
  // The client's unauthorized error reaches the callback unchanged.
  EXPECT_EQ(outcome->error(), ResourceError::unauthorized());
}

}  // namespace
}  // namespace pelto
