// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/AuthTokenBehavior.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "platform/URLError.hpp"
#include "platform/URLSession.hpp"
#include "support/Gate.hpp"
#include "support/LoopbackServer.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

using platform::Data;
using test::Gate;
using test::LoopbackServer;
using test::Watched;

/// What one completion saw.
struct Delivery {
  ResourceResult<std::string> result;
  std::thread::id thread;
};

/// Accepts bodies that are exactly "ok" or empty.
HTTPResource<std::string> resource(std::string path, HTTPMethod method = HTTPMethod::GET) {
  return {std::move(path), method, std::nullopt, {}, [](const Data& body) -> std::optional<std::string> {
            std::string text = platform::stringFromData(body);
            if (text == "ok" || text.empty()) return text;
            return std::nullopt;
          }};
}

// Each test gets its own loopback server whose routes are set up here, and its own client built by
// client(); handlers run on the server's threads, not the test thread.
class HTTPResourceClientOverLoopback : public ::testing::Test {
 protected:
  HTTPResourceClientOverLoopback()
      : server_([this](httplib::Server& server) {
          // The route takes the status from the path, so "/mobile_apps/status/404" answers 404
          // with the body "text 404", which is the text the invalidResponse cases expect back.
          server.Get(R"(/mobile_apps/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_content("text " + request.matches[1].str(), "text/plain");
          });
          server.Get("/mobile_apps/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
          });
          server.Get("/mobile_apps/rejected", [](const httplib::Request&, httplib::Response& response) {
            // This body is neither "ok" nor empty, so the resource's parser rejects it and the
            // client is expected to return couldNotParse carrying the raw body.
            response.set_content("{\"not\": \"ok\"}", "application/json");
          });
          server.Get("/mobile_apps/empty", [](const httplib::Request&, httplib::Response& response) {
            // A 204 with no content gives an empty body, which the parser accepts, so the expected
            // result is success("").
            response.status = 204;
          });
          server.Get("/mobile_apps/binary", [](const httplib::Request&, httplib::Response& response) {
            response.status = 400;
            // A 400 with a three-byte octet-stream body; the test expects invalidResponse(400,
            // ""), so this body is expected to yield no text.
            response.set_content(std::string("\xC3\x28\xFF", 3), "application/octet-stream");
          });
          server.Get("/mobile_apps/slow", [this](const httplib::Request&, httplib::Response& response) {
            // The handler thread blocks until release_ opens, so a client with a short timeout
            // gives up first.
            release_.wait();
            response.set_content("ok", "text/plain");
          });
          server.Post("/mobile_apps/echo", [this](const httplib::Request& request, httplib::Response& response) {
            // Counts every POST so the header test can confirm that both requests, including the
            // one without a completion, reached the server.
            ++posts_;
            // Each POST overwrites the last value seen; a request with no Authorization header
            // stores "".
            authorization_.update([&](std::string& value) { value = request.get_header_value("Authorization"); });
            response.set_content("ok", "text/plain");
          });
        }) {}

  // The destructor body runs before members are destroyed, so opening the gate here lets a handler
  // still blocked in "/slow" return before server_ is torn down.
  ~HTTPResourceClientOverLoopback() override { release_.open(); }

  std::shared_ptr<HTTPResourceClient> client(double timeoutSeconds = 5.0, int port = 0) {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = std::chrono::duration<double>(timeoutSeconds);
    configuration.timeoutIntervalForResource = std::chrono::duration<double>(timeoutSeconds);
    std::string base = port == 0 ? server_.baseURL() : "http://127.0.0.1:" + std::to_string(port);
    // Resource paths such as "/ok" are resolved under "/mobile_apps", matching the server routes
    // above.
    return std::make_shared<HTTPResourceClient>(*platform::URL::parse(base + "/mobile_apps"),
                                                asURLSessionType(platform::URLSession::make(configuration)));
  }

  /// Sends and waits for the one delivery; fails the test when none or more than one arrive.
  Delivery send(HTTPResourceClient& client, HTTPResource<std::string> resource) {
    // A list, not a single slot, so a second completion for the same request would be recorded and
    // caught by the size check.
    Watched<std::vector<Delivery>> deliveries;
    client.request<std::string>(std::move(resource), [&](ResourceResult<std::string> result) {
      deliveries.update([&](auto& list) { list.push_back({std::move(result), std::this_thread::get_id()}); });
    });
    // Waits until at least one delivery arrives; a false result fails the test. The size check
    // that follows only catches duplicates that arrived by then.
    EXPECT_TRUE(deliveries.waitFor([](const auto& list) { return !list.empty(); }));
    auto list = deliveries.get();
    EXPECT_EQ(list.size(), 1u);
    // When nothing arrived, returns failure(other) with a default thread id so callers can go on;
    // the expectation above has already failed.
    return list.empty() ? Delivery{ResourceResult<std::string>::failure(ResourceError::other()), {}} : list.front();
  }

  Gate release_;
  std::atomic<int> posts_{0};
  Watched<std::string> authorization_;
  // Declared last: its handler threads use the members above, which must exist before they start
  // and outlive them.
  LoopbackServer server_;
};

TEST_F(HTTPResourceClientOverLoopback, ClassifiesRealResponses) {
  using R = ResourceResult<std::string>;
  struct Case {
    std::string path;
    R expected;
  };
  // Expected mapping: 401 gives unauthorized; 408, 429, 500 and 503 give unreachable; any other
  // non-2xx status, including 302, gives invalidResponse with the body text.
  const Case cases[] = {
      {"/ok", R::success("ok")},
      {"/empty", R::success("")},
      {"/rejected", R::failure(ResourceError::couldNotParse(platform::dataFromString("{\"not\": \"ok\"}")))},
      {"/status/401", R::failure(ResourceError::unauthorized())},
      {"/status/403", R::failure(ResourceError::invalidResponse(403, "text 403"))},
      {"/status/404", R::failure(ResourceError::invalidResponse(404, "text 404"))},
      {"/status/408", R::failure(ResourceError::unreachable())},
      {"/status/429", R::failure(ResourceError::unreachable())},
      {"/status/500", R::failure(ResourceError::unreachable())},
      {"/status/501", R::failure(ResourceError::invalidResponse(501, "text 501"))},
      {"/status/503", R::failure(ResourceError::unreachable())},
      {"/status/505", R::failure(ResourceError::invalidResponse(505, "text 505"))},
      {"/status/302", R::failure(ResourceError::invalidResponse(302, "text 302"))},
      {"/binary", R::failure(ResourceError::invalidResponse(400, ""))},
  };
  auto http = client();
  for (const auto& c : cases) {
    Delivery delivery = send(*http, resource(c.path));
    EXPECT_EQ(delivery.result, c.expected) << c.path << ": got "
                                           << (delivery.result.isFailure() ? delivery.result.error().textualForm()
                                                                           : delivery.result.value());
    // Completions must run on some thread other than the one that sent the request.
    EXPECT_NE(delivery.thread, std::this_thread::get_id()) << c.path;
  }
}

TEST_F(HTTPResourceClientOverLoopback, TimeOutAndRefusedConnection) {
  // A 0.3-second limit is shorter than "/slow", which stays blocked until release_ opens, so the
  // expected error is unreachable.
  auto impatient = client(/*timeoutSeconds=*/0.3);
  EXPECT_EQ(send(*impatient, resource("/slow")).result.error(), ResourceError::unreachable());
  release_.open();

  // A refused connection is expected as ResourceError::Other wrapping the platform code
  // cannotConnectToHost, not as unreachable.
  auto nowhere = client(5.0, LoopbackServer::closedPort());
  Delivery refused = send(*nowhere, resource("/ok"));
  const auto* other = refused.result.error().as<ResourceError::Other>();
  ASSERT_NE(other, nullptr) << refused.result.error().textualForm();
  ASSERT_TRUE(other->error);
  EXPECT_EQ(other->error->value(), static_cast<int>(platform::URLErrorCode::cannotConnectToHost));
}

TEST_F(HTTPResourceClientOverLoopback, SendsWithoutCompletionAndWithTheAuthorizationHeader) {
  auto http = client();
  AuthTokenBehavior behavior(std::string("secret"));
  // The completion is null, so the test waits on the header the server recorded; the behavior adds
  // "MobileAppToken secret".
  http->request<std::string>(resource("/echo", HTTPMethod::POST), &behavior, nullptr);
  EXPECT_TRUE(authorization_.waitFor([](const std::string& value) { return value == "MobileAppToken secret"; }));

  // Without a behavior, the same client sends no Authorization header, so the recorded value
  // becomes "".
  send(*http, resource("/echo", HTTPMethod::POST));
  EXPECT_EQ(authorization_.get(), "");
  EXPECT_EQ(posts_.load(), 2);
}

// 8 threads × 25 requests = 200 requests, each with its own slot in completions.
TEST_F(HTTPResourceClientOverLoopback, ManyConcurrentRequestsCompleteOnceEach) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  auto http = client();
  Watched<std::vector<int>> completions(std::vector<int>(kThreads * kPerThread, 0));
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int index = t * kPerThread + i;
        http->request<std::string>(resource("/ok"), [&, index](ResourceResult<std::string> result) {
          EXPECT_TRUE(result.isSuccess());
          completions.update([&](auto& counts) { ++counts[index]; });
        });
      }
    });
  }
  // Joining only shows that every request was issued, not that any has completed.
  for (auto& sender : senders) sender.join();
  // First waits for every slot to reach at least 1, then requires exactly 1, so a duplicate
  // completion that arrived by then fails the test.
  EXPECT_TRUE(completions.waitFor([](const auto& counts) {
    return std::all_of(counts.begin(), counts.end(), [](int c) { return c >= 1; });
  }));
  auto counts = completions.get();
  EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int c) { return c == 1; }));
}

}  // namespace
}  // namespace pelto
