// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "http/AuthTokenBehavior.hpp"
#include "http/HTTPResourceClient.hpp"
#include "platform/URLError.hpp"
#include "support/FakeURLSession.hpp"

namespace pelto {
namespace {

using platform::Data;
using platform::dataFromString;
using platform::URLErrorCode;
using test::FakeReply;
using test::FakeURLSession;
using test::httpResponse;

/// Accepts bodies that read "ok" (or are empty when `acceptEmpty`), giving their length.
HTTPResource<std::size_t> probe(bool acceptEmpty = false) {
  // The resource posts "{}" to "/abc/devices" with no headers. The parser captures acceptEmpty by
  // value, so each returned resource carries its own flag. For example, body "ok" yields 2. An
  // empty body yields 0 only when acceptEmpty is true. Anything else yields nullopt, which the
  // cases below expect to be reported as couldNotParse carrying the body.
  return {"/abc/devices", HTTPMethod::POST, dataFromString("{}"), {}, [acceptEmpty](const Data& body) {
            std::optional<std::size_t> out;
            if (platform::stringFromData(body) == "ok" || (acceptEmpty && body.empty())) out = body.size();
            return out;
          }};
}

// Records how many times the completion ran and the last result it received. This lets a test tell
// "never called" (calls 0, no result) apart from "called more than once" (calls above 1).
struct Outcome {
  int calls = 0;
  std::optional<ResourceResult<std::size_t>> result;
};

// Runs one request through a fresh client whose fake session replays the given reply, then returns
// the outcome. The completion captures outcome by reference, so the tests rely on the fake session
// calling back before request returns. A later call would write through a reference to a local
// that no longer exists.
Outcome send(FakeReply reply, HTTPResource<std::size_t> resource = probe()) {
  auto session = std::make_shared<FakeURLSession>(std::move(reply));
  // The base URL has a path of its own. Resource paths are appended to it, as the request test
  // below checks with "/mobile_apps/abc/devices".
  HTTPResourceClient client(*platform::URL::parse("http://127.0.0.1:1/mobile_apps"), session);
  Outcome outcome;
  client.request<std::size_t>(std::move(resource), [&](ResourceResult<std::size_t> result) {
    ++outcome.calls;
    outcome.result = std::move(result);
  });
  return outcome;
}

// Builds a plain URLResponse for a file URL with no HTTP status. The "not HTTP" case uses it to
// check that a response which is not an HTTP one is refused even when its body would parse.
std::shared_ptr<const platform::URLResponse> notHTTP() {
  return std::make_shared<platform::URLResponse>(*platform::URL::parse("file://host/x"), std::nullopt, 0);
}

TEST(HTTPResourceClient, ClassifiesEveryOutcome) {
  // These bytes are not well-formed UTF-8. The 400 case expects them to be reported as an empty
  // message rather than passed through as text.
  const Data invalidUTF8 = {0xC3, 0x28, 'x'};
  struct Case {
    const char* name;
    FakeReply reply;
    ResourceResult<std::size_t> expected;
  };
  using R = ResourceResult<std::size_t>;
  // Timed-out and offline errors both become unreachable. Refused connections and errors outside
  // the URL domain keep their own code inside other(code).
  const std::error_code timedOut = make_error_code(URLErrorCode::timedOut);
  const std::error_code offline = make_error_code(URLErrorCode::notConnectedToInternet);
  const std::error_code refused = make_error_code(URLErrorCode::cannotConnectToHost);
  // io_error belongs to the generic category. It checks that a code from outside the URL error
  // domain is passed through unchanged, not remapped.
  const std::error_code foreign = std::make_error_code(std::errc::io_error);
  // Order of the rules the table pins down: any transport error wins over data and response. A
  // missing or non-HTTP response is other(). Statuses 200 to 299 go to the parser, where nullopt
  // data is noData. A 401 is unauthorized. Statuses 408, 429, 500 and 502 to 504 are unreachable.
  // Every other status, including 501 and 505, is invalidResponse with the body as text. The
  // 199/300 neighbours fix the 2xx range at exactly 200 to 299.
  const Case cases[] = {
      {"timed out", {std::nullopt, nullptr, timedOut}, R::failure(ResourceError::unreachable())},
      {"offline", {std::nullopt, nullptr, offline}, R::failure(ResourceError::unreachable())},
      {"refused", {std::nullopt, nullptr, refused}, R::failure(ResourceError::other(refused))},
      {"error wins over response", {dataFromString("ok"), httpResponse(200), refused},
       R::failure(ResourceError::other(refused))},
      {"other domain", {std::nullopt, nullptr, foreign}, R::failure(ResourceError::other(foreign))},
      {"no response", {dataFromString("ok"), nullptr, {}}, R::failure(ResourceError::other())},
      {"not HTTP", {dataFromString("ok"), notHTTP(), {}}, R::failure(ResourceError::other())},
      {"200 parsed", {dataFromString("ok"), httpResponse(200), {}}, R::success(2)},
      {"299 parsed", {dataFromString("ok"), httpResponse(299), {}}, R::success(2)},
      {"200 no body", {std::nullopt, httpResponse(200), {}}, R::failure(ResourceError::noData())},
      {"200 rejected", {dataFromString("nope"), httpResponse(200), {}},
       R::failure(ResourceError::couldNotParse(dataFromString("nope")))},
      {"204 empty rejected", {Data{}, httpResponse(204), {}}, R::failure(ResourceError::couldNotParse({}))},
      {"401", {dataFromString("whatever"), httpResponse(401), {}}, R::failure(ResourceError::unauthorized())},
      {"408", {std::nullopt, httpResponse(408), {}}, R::failure(ResourceError::unreachable())},
      {"429", {Data{}, httpResponse(429), {}}, R::failure(ResourceError::unreachable())},
      {"500", {Data{}, httpResponse(500), {}}, R::failure(ResourceError::unreachable())},
      {"502", {Data{}, httpResponse(502), {}}, R::failure(ResourceError::unreachable())},
      {"503", {Data{}, httpResponse(503), {}}, R::failure(ResourceError::unreachable())},
      {"504", {Data{}, httpResponse(504), {}}, R::failure(ResourceError::unreachable())},
      {"501", {dataFromString("no"), httpResponse(501), {}}, R::failure(ResourceError::invalidResponse(501, "no"))},
      {"505", {Data{}, httpResponse(505), {}}, R::failure(ResourceError::invalidResponse(505, ""))},
      {"403 text", {dataFromString("Forbidden"), httpResponse(403), {}},
       R::failure(ResourceError::invalidResponse(403, "Forbidden"))},
      {"404 no body", {std::nullopt, httpResponse(404), {}}, R::failure(ResourceError::invalidResponse(404, ""))},
      {"400 not UTF-8", {invalidUTF8, httpResponse(400), {}}, R::failure(ResourceError::invalidResponse(400, ""))},
      {"100", {Data{}, httpResponse(100), {}}, R::failure(ResourceError::invalidResponse(100, ""))},
      {"304", {Data{}, httpResponse(304), {}}, R::failure(ResourceError::invalidResponse(304, ""))},
      {"199", {Data{}, httpResponse(199), {}}, R::failure(ResourceError::invalidResponse(199, ""))},
      {"300", {Data{}, httpResponse(300), {}}, R::failure(ResourceError::invalidResponse(300, ""))},
  };
  // Each case gets its own session and client through send, using the default probe() resource.
  for (const auto& c : cases) {
    Outcome outcome = send(c.reply);
    // The completion must run exactly once whatever the outcome, including the failure paths.
    EXPECT_EQ(outcome.calls, 1) << c.name;
    ASSERT_TRUE(outcome.result) << c.name;
    // On a mismatch, the message names the case and shows the error's textual form, so a wrong
    // classification is readable without a debugger.
    EXPECT_EQ(*outcome.result, c.expected) << c.name << ": got "
                                           << (outcome.result->isFailure() ? outcome.result->error().textualForm()
                                                                           : "success");
  }
}

TEST(HTTPResourceClient, ZeroLengthBodyReachesTheParser) {
  // Empty but present data goes to the parser. By contrast, nullopt data with a 2xx status is
  // noData (see "200 no body"). So the client keeps absent and empty bodies apart, and a parser
  // that accepts empty sees size 0.
  Outcome outcome = send({Data{}, httpResponse(204), {}}, probe(/*acceptEmpty=*/true));
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(*outcome.result, ResourceResult<std::size_t>::success(0));
}

TEST(HTTPResourceClient, SendsTheBuiltRequestWithBehaviourAndWithoutCompletion) {
  auto session = std::make_shared<FakeURLSession>(FakeReply{dataFromString("ok"), httpResponse(200), {}});
  HTTPResourceClient client(*platform::URL::parse("http://127.0.0.1:1/mobile_apps"), session);
  // The behavior holds the token "tok". The first request passes it, and the second passes none.
  AuthTokenBehavior behavior(std::string("tok"));
  // Both requests pass a null completion. The test checks that this is allowed and that the
  // request is still sent.
  client.request<std::size_t>(probe(), &behavior, nullptr);
  client.request<std::size_t>(probe(), nullptr);

  // The fake keeps every request the client resumed, in order, so index 0 is the request that used
  // the behavior.
  auto sent = session->resumedRequests();
  ASSERT_EQ(sent.size(), 2u);
  // The resource path is appended after the base path "/mobile_apps". Scheme, host and port are
  // kept.
  EXPECT_EQ(sent[0].url().absoluteString(), "http://127.0.0.1:1/mobile_apps/abc/devices");
  EXPECT_EQ(sent[0].httpMethod(), "POST");
  EXPECT_EQ(sent[0].httpBody(), dataFromString("{}"));
  // The behavior writes the token behind the "MobileAppToken " prefix. Without a behavior, no
  // Authorization header is added at all.
  EXPECT_EQ(sent[0].value("Authorization"), "MobileAppToken tok");
  EXPECT_FALSE(sent[1].value("Authorization"));
}

TEST(HTTPResourceClient, AnAnswerOverTheCapFailsWithDataLengthExceedsMaximumAndIsNotParsed) {
  constexpr std::size_t cap = HTTPResourceClient::kMaximumResponseBytes;
  struct Case {
    std::size_t size;
    bool parsed;
  };
  // Exactly cap bytes is still parsed. One byte more fails, so the limit is inclusive.
  for (const Case c : {Case{cap, true}, Case{cap + 1, false}}) {
    SCOPED_TRACE(c.size);
    // The body is c.size copies of 'x'. The counting parser below accepts any body and returns its
    // length.
    auto session = std::make_shared<FakeURLSession>(FakeReply{Data(c.size, 'x'), httpResponse(200), {}});
    HTTPResourceClient client(*platform::URL::parse("http://127.0.0.1:1/mobile_apps"), session);
    int parses = 0;
    HTTPResource<std::size_t> counting{"/abc/messages", HTTPMethod::GET, std::nullopt, {},
                                       [&parses](const Data& body) -> std::optional<std::size_t> {
                                         ++parses;
                                         return body.size();
                                       }};
    std::optional<ResourceResult<std::size_t>> result;
    client.request<std::size_t>(std::move(counting), [&](ResourceResult<std::size_t> r) { result = std::move(r); });

    // The client hands its cap to the session as the maximum data length, once for the one request
    // made.
    EXPECT_EQ(session->maximumDataLengths(), std::vector<std::size_t>{cap});
    ASSERT_TRUE(result);
    // An oversized body must never reach the parser, not merely have its parse result discarded.
    EXPECT_EQ(parses, c.parsed ? 1 : 0);
    if (c.parsed) {
      EXPECT_EQ(*result, ResourceResult<std::size_t>::success(cap));
    } else {
      // The oversize failure is reported as other carrying dataLengthExceedsMaximum, not as
      // couldNotParse or invalidResponse.
      EXPECT_EQ(*result, ResourceResult<std::size_t>::failure(ResourceError::other(
                             make_error_code(URLErrorCode::dataLengthExceedsMaximum))));
    }
  }
}

TEST(HTTPResourceClient, AParserThatThrowsStillGivesExactlyOneFailure) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    ResourceResult<std::size_t> expected;
  };
  using R = ResourceResult<std::size_t>;
  // bad_alloc thrown from the parser becomes other(not_enough_memory). Any other exception becomes
  // couldNotParse carrying the raw body "[{}]".
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); },
       R::failure(ResourceError::other(std::make_error_code(std::errc::not_enough_memory)))},
      {"anything else", [] { throw std::runtime_error("broken"); },
       R::failure(ResourceError::couldNotParse(dataFromString("[{}]")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPResource<std::size_t> throwing{"/abc/messages", HTTPMethod::GET, std::nullopt, {},
                                       [raise = c.raise](const Data&) -> std::optional<std::size_t> {
                                         raise();
                                         // The lambda's return type is declared, so this line
                                         // still needs a return value even though raise() always
                                         // throws first.
                                         return 0;
                                       }};
    Outcome outcome;
    // Exceptions from the parser must be caught inside request and must never escape to the
    // caller.
    EXPECT_NO_THROW(outcome = send({dataFromString("[{}]"), httpResponse(200), {}}, std::move(throwing)));
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, c.expected);
  }
}

}  // namespace
}  // namespace pelto
