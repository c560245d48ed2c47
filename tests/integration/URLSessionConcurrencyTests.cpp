// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/URLSession.hpp"
#include "support/CompletionRecorder.hpp"
#include "support/Gate.hpp"
#include "support/LoopbackServer.hpp"

namespace pelto::platform {
namespace {

using test::CompletionRecorder;
using test::Gate;
using test::LoopbackServer;

// Two hundred POSTs are sent from eight threads at once through one session, and each must get
// back its own echo and run its completion exactly once.
TEST(URLSessionConcurrencyTest, TwoHundredRequestsFromEightThreadsEachCompleteOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> served{0};
  LoopbackServer server([&served](httplib::Server& s) {
    s.Post(R"(/echo/(\d+))", [&served](const httplib::Request& req, httplib::Response& res) {
      ++served;
      res.set_content(std::string(req.matches[1]) + ":" + req.body, "text/plain");
    });
  });
  auto session = URLSession::make(URLSessionConfiguration::defaultConfiguration());
  // One recorder per request, indexed by n = t * kPerThread + i, so no two requests share one:
  // thread 3, request 4 gives 3 * 25 + 4 = 79.
  std::vector<CompletionRecorder> recorders(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable moves on while the thread runs; everything
    // else is captured by reference and outlives the threads because of the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int n = t * kPerThread + i;
        URLRequest request(server.url("/echo/" + std::to_string(n)));
        request.setHTTPMethod("POST");
        request.setHTTPBody(dataFromString("body" + std::to_string(n)));
        // The returned task is dropped right after resume(), so the request has to keep running
        // without the caller holding it.
        session->dataTask(request, recorders[n].completion())->resume();
      }
    });
  }
  // Joining only means every request was handed to the session; the completions are awaited one by
  // one below.
  for (auto& thread : threads) thread.join();
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    SCOPED_TRACE(n);
    auto outcome = recorders[n].wait();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error.message();
    ASSERT_TRUE(outcome->data);
    // Request 7 must come back as "7:body7", so an answer that went to the wrong completion shows
    // up here.
    EXPECT_EQ(stringFromData(*outcome->data), std::to_string(n) + ":body" + std::to_string(n));
    EXPECT_TRUE(recorders[n].waitReleased());
    EXPECT_EQ(recorders[n].calls(), 1);
  }
  // The server-side count confirms that each request reached the server once, with no retries or
  // duplicates.
  EXPECT_EQ(served.load(), kThreads * kPerThread);
}

TEST(URLSessionConcurrencyTest, SlowCompletionDoesNotHoldUpOtherRequests) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  });
  // Several completions that block until the test lets them go: more than the delivery pool
  // keeps in reserve, so another request only completes if the pool does not wait for them.
  constexpr int kBlocked = 4;
  Gate release;
  std::atomic<int> blocking{0};
  std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
  for (int i = 0; i < kBlocked; ++i) {
    tasks.push_back(URLSession::shared()->dataTask(
        URLRequest(server.url("/ok")), [&](std::optional<Data>, std::shared_ptr<const URLResponse>, std::error_code) {
          ++blocking;
          release.wait();
        }));
    tasks.back()->resume();
  }
  CompletionRecorder recorder;
  // This fifth request completes only if its completion gets a delivery thread while the four
  // above are still blocked.
  URLSession::shared()->dataTask(URLRequest(server.url("/ok")), recorder.completion())->resume();
  auto outcome = recorder.wait();
  // The gate opens before the assertions, so the blocked completions are let go even when the
  // outcome is missing and ASSERT_TRUE returns early.
  release.open();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  EXPECT_TRUE(recorder.waitReleased());
}

}  // namespace
}  // namespace pelto::platform
