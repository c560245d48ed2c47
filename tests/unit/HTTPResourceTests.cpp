// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "http/AuthTokenBehavior.hpp"
#include "http/HTTPMethod.hpp"
#include "http/HTTPResource.hpp"
#include "pelto/Result.hpp"

namespace pelto {
namespace {

using platform::URL;

// Parsing is exact and case-sensitive. There is no trimming and no lowercase form, and OPTIONS is
// not one of the known methods.
TEST(HTTPMethod, ParsesOnlyTheExactNames) {
  const std::pair<const char*, std::optional<HTTPMethod>> cases[] = {
      {"HEAD", HTTPMethod::HEAD}, {"GET", HTTPMethod::GET},       {"POST", HTTPMethod::POST},
      {"PUT", HTTPMethod::PUT},   {"DELETE", HTTPMethod::DELETE}, {"PATCH", HTTPMethod::PATCH},
      {"get", std::nullopt},      {" GET", std::nullopt},         {"GET ", std::nullopt},
      {"", std::nullopt},         {"OPTIONS", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(httpMethodFromString(text), expected) << text;
  // The loop relies on the six methods being enum values 0 to 5. Each one must survive a round
  // trip through toString and must hash to its underlying value.
  for (int i = 0; i <= 5; ++i) {
    auto method = static_cast<HTTPMethod>(i);
    EXPECT_EQ(httpMethodFromString(toString(method)), method);
    EXPECT_EQ(std::hash<HTTPMethod>{}(method), static_cast<std::size_t>(i));
  }
}

// Builds a resource with a null parser. Only toRequest is exercised here, and it does not need
// one.
HTTPResource<NoResult> resource(std::string path, HTTPMethod method, std::optional<platform::Data> body = {},
                                std::map<std::string, std::string> headers = {}) {
  return {std::move(path), method, std::move(body), std::move(headers), nullptr};
}

TEST(HTTPResource, RequestJoinsThePathOnTheBaseAddress) {
  auto base = *URL::parse("https://api.example.test:8443/mobile_apps");
  // The resource path is joined onto the base path "/mobile_apps". Scheme, host and the
  // non-default port 8443 survive unchanged.
  auto request = resource("/abc/devices/def/events", HTTPMethod::POST).toRequest(base);
  EXPECT_EQ(request.url().absoluteString(), "https://api.example.test:8443/mobile_apps/abc/devices/def/events");
  EXPECT_EQ(request.url().path(), "/mobile_apps/abc/devices/def/events");
  EXPECT_EQ(request.httpMethod(), "POST");
  // The built request carries cache policy value 0 and a 60-second timeout, whatever the resource.
  EXPECT_EQ(static_cast<int>(request.cachePolicy()), 0);
  EXPECT_EQ(request.timeoutInterval().count(), 60.0);
}

TEST(HTTPResource, HeadersAndBodyAreCarriedAsGiven) {
  auto base = *URL::parse("http://127.0.0.1/mobile_apps");
  auto bare = resource("/abc/devices", HTTPMethod::POST).toRequest(base);
  // With no headers and a nullopt body, the request has no header fields, no body and no body
  // stream. An absent body does not become an empty one.
  EXPECT_TRUE(bare.allHTTPHeaderFields().empty());
  EXPECT_FALSE(bare.httpBody());
  EXPECT_FALSE(bare.httpBodyStream());

  auto full = resource("/abc/devices", HTTPMethod::PUT, platform::dataFromString("{}"),
                       {{"Content-Type", "application/json"}, {"X-Event-Type", "launch"}})
                  .toRequest(base);
  // Header lookup ignores case: "content-type" finds the field stored as "Content-Type".
  EXPECT_EQ(full.value("content-type"), "application/json");
  EXPECT_EQ(full.value("X-Event-Type"), "launch");
  EXPECT_EQ(full.httpBody(), platform::dataFromString("{}"));
  EXPECT_EQ(full.httpMethod(), "PUT");
}

TEST(AuthTokenBehavior, SetsOrLeavesTheAuthorizationHeader) {
  auto base = *URL::parse("http://127.0.0.1/mobile_apps");
  // A nullopt token leaves the header unset. An empty token still writes the prefix with nothing
  // after it, so only nullopt means "no token".
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", "MobileAppToken "},
      {"t0k", "MobileAppToken t0k"},
  };
  for (const auto& [token, expected] : cases) {
    auto request = resource("/x", HTTPMethod::GET).toRequest(base);
    AuthTokenBehavior(token).modifyRequest(request);
    EXPECT_EQ(request.value("Authorization"), expected);
  }
  // An existing field spelled "authorization" is replaced, not joined by a second field: one
  // header remains afterwards.
  auto request = resource("/x", HTTPMethod::GET, {}, {{"authorization", "Basic old"}}).toRequest(base);
  AuthTokenBehavior("new").modifyRequest(request);
  EXPECT_EQ(request.value("Authorization"), "MobileAppToken new");
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
  // A behavior without a token never removes a header already present.
  AuthTokenBehavior(std::nullopt).modifyRequest(request);
  EXPECT_EQ(request.value("Authorization"), "MobileAppToken new");
}

}  // namespace
}  // namespace pelto
