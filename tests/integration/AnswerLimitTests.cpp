// SPDX-License-Identifier: MIT
// Answers the library cannot hold or cannot turn into a result, over loopback HTTP: an answer
// over the size cap fails its command with -1103 before anything is parsed, and neither that nor
// a parser that throws keeps the next queued command from running.

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

#include "api/APIDefinition.hpp"
#include "api/PeltoAPI.hpp"
#include "diagnostics/PeltoURLProtocol.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "operations/BaseOperation.hpp"
#include "operations/InboxMessagesOperation.hpp"
#include "platform/OperationQueue.hpp"
#include "platform/URLError.hpp"
#include "platform/URLSession.hpp"
#include "support/LoopbackServer.hpp"
#include "support/OperationTestBed.hpp"
#include "support/ServiceProcess.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

using test::failedWith;
using test::succeeded;
using test::Watched;

// The client's size cap on a response body; tests answer one byte over it.
constexpr std::size_t kCap = HTTPResourceClient::kMaximumResponseBytes;

/// `[{},{},...]` of exactly `size` bytes (at least 4): the cheapest text per parsed value.
std::string emptyObjects(std::size_t size) {
  // Example: size 10 grows "[{}" to "[{},{},{}" (9 bytes), stops since 9 + 4 > 10, appends 10 - 9
  // - 1 = 0 spaces and then "]". Size 8 stops at 6 bytes and pads one space before the "]".
  std::string text = "[{}";
  while (text.size() + 4 <= size) text += ",{}";  // room left for the "]"
  text.append(size - text.size() - 1, ' ');
  text += ']';
  return text;
}

/// An operation whose answer's parser runs out of memory.
class ThrowingParseOperation final : public BaseOperation<NoResult> {
 public:
  using Outcomes = Watched<std::vector<PeltoResult<NoResult>>>;

  // The constructor is private, so instances exist only behind the shared_ptr that make returns.
  static std::shared_ptr<ThrowingParseOperation> make(test::OperationTestBed& bed,
                                                      std::shared_ptr<PeltoAPIType> api) {
    return std::shared_ptr<ThrowingParseOperation>(new ThrowingParseOperation(bed, std::move(api)));
  }

  void start() override {
    // Returns without sending anything when beginExecuting refuses to start the operation.
    if (!beginExecuting()) return;
    execute<NoResult>(
        0,
        [] {
          return HTTPResource<NoResult>{"/app/devices/dev-1/messages", HTTPMethod::GET, std::nullopt, {},
                                        [](const platform::Data&) -> std::optional<NoResult> {
                                          // The parser throws instead of returning, so the test
                                          // sees how a throwing parser is turned into a result.
                                          throw std::bad_alloc();
                                        }};
        },
        [outcomes = outcomes](PeltoResult<NoResult> result) {
          outcomes->update([&](auto& list) { list.push_back(std::move(result)); });
        });
  }

  // Shared and public so the test can read the result after the queue has run the operation.
  const std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();

 private:
  ThrowingParseOperation(test::OperationTestBed& bed, std::shared_ptr<PeltoAPIType> api)
      : BaseOperation(bed.context("AD-1", std::move(api))) {}
};

class AnswerLimitTest : public ::testing::Test {
 protected:
  AnswerLimitTest()
      : server_([this](httplib::Server& server) {
          server.Get("/mobile_apps/app/devices/dev-1/messages",
                     [this](const httplib::Request&, httplib::Response& response) {
                       // fetch_sub returns the value before decrementing: with 1 left the first
                       // request gets the oversized body and the counter drops to 0; every later
                       // request, even as it goes negative, gets the one-message list.
                       if (oversizedAnswersLeft_.fetch_sub(1) > 0) {
                         response.set_content(emptyObjects(kCap + 1), "application/json");
                         return;
                       }
                       const auto list = nlohmann::json::array({test::ServiceProcess::sampleMessageJson("m1")});
                       response.set_content(list.dump(), "application/json");
                     });
          // A body without announced length that does not end before 16 MiB, four times the cap.
          server.Get("/mobile_apps/app/devices/endless/messages",
                     [](const httplib::Request&, httplib::Response& response) {
                       // A chunked body has no Content-Length, so the client can only notice the
                       // cap while it is still receiving.
                       response.set_chunked_content_provider(
                           "application/json", [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                             // 16 MiB in 64 KiB chunks is 256 writes before done.
                             if (sent >= 16 * 1024 * 1024) {
                               sink.done();
                               return true;
                             }
                             const std::string chunk(64 * 1024, 'x');
                             sent += chunk.size();
                             // A false return from write, as when the client has closed the
                             // connection, stops the provider.
                             return sink.write(chunk.data(), chunk.size());
                           });
                     });
        }) {
    // The facade's session: traffic-logging protocol first, 5 s limits.
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    // Inserted at the front so the logging protocol sees each request before the default handling.
    configuration.protocolClasses.insert(configuration.protocolClasses.begin(), PeltoURLProtocol::protocolClass());
    // The 5 s limits bound how long a stalled answer can hold up a test.
    configuration.timeoutIntervalForRequest = std::chrono::duration<double>(5.0);
    configuration.timeoutIntervalForResource = std::chrono::duration<double>(5.0);
    api_ = std::make_shared<PeltoAPI>(std::make_shared<HTTPResourceClient>(
        *platform::URL::parse(server_.baseURL() + "/mobile_apps"),
        asURLSessionType(platform::URLSession::make(configuration))));
    // The operations look up a token for dev-1, and the server path uses that device.
    bed_.storeCredential("dev-1", "tok-1");
  }

  std::shared_ptr<InboxMessagesOperation> inbox() {
    return InboxMessagesOperation::make(bed_.context("AD-1", api_), bed_.delegate);
  }

  // Starts at 0 so answers are normal until a test sets it; declared before server_ so it exists
  // before handler threads start and outlives them.
  std::atomic<int> oversizedAnswersLeft_{0};
  test::LoopbackServer server_;
  std::shared_ptr<PeltoAPI> api_;
  test::OperationTestBed bed_;
};

TEST_F(AnswerLimitTest, AnInboxAnswerOverTheCapFailsWithDataLengthExceedsMaximum) {
  struct Case {
    const char* name;
    const char* deviceId;
  };
  for (const Case c : {Case{"announced length", "dev-1"}, Case{"endless chunked body", "endless"}}) {
    SCOPED_TRACE(c.name);
    // Reset for each case; the endless route ignores it, while the dev-1 route answers oversized
    // once.
    oversizedAnswersLeft_ = 1;
    Watched<std::optional<ResourceResult<std::shared_ptr<MessageCollection>>>> outcome;
    api_->request<std::shared_ptr<MessageCollection>>(
        std::string("tok-1"), APIDefinition::getMessages("app", c.deviceId),
        [&outcome](ResourceResult<std::shared_ptr<MessageCollection>> result) {
          outcome.update([&](auto& slot) { slot = std::move(result); });
        });
    ASSERT_TRUE(outcome.waitFor([](const auto& slot) { return slot.has_value(); }));
    const auto result = *outcome.get();
    ASSERT_TRUE(result.isFailure());
    // Both a body with an announced length and an unbounded chunked body end in the same
    // dataLengthExceedsMaximum error.
    EXPECT_EQ(result.error(), ResourceError::other(make_error_code(platform::URLErrorCode::dataLengthExceedsMaximum)))
        << result.error().textualForm();
  }
}

TEST_F(AnswerLimitTest, TheNextQueuedCommandRunsAfterAnAnswerThatCouldNotBeHandled) {
  // An inbox answer over the cap; the inbox command queued behind it gets the real inbox.
  {
    oversizedAnswersLeft_ = 1;
    platform::OperationQueue queue;
    // One operation at a time, so the second inbox starts only after the first has finished with
    // its failure.
    queue.setMaxConcurrentOperationCount(1);
    queue.addOperation(inbox());
    queue.addOperation(inbox());
    ASSERT_TRUE(bed_.delegate->waitForCalls(2));
    EXPECT_EQ(bed_.delegate->calls(), (std::vector{failedWith("didGetInboxMessages", 1),
                                                   succeeded("didGetInboxMessages", "1")}));
  }
  // A parser that runs out of memory on a delivery thread.
  {
    platform::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto throwing = ThrowingParseOperation::make(bed_, api_);
    queue.addOperation(throwing);
    queue.addOperation(inbox());
    // The delegate already holds two calls from the block above; the throwing operation reports
    // only into its own outcomes, so the third call is the queued inbox.
    ASSERT_TRUE(bed_.delegate->waitForCalls(3));
    EXPECT_EQ(bed_.delegate->calls().back(), succeeded("didGetInboxMessages", "1"));
    // The bad_alloc from the parser comes back as a single failure carrying not_enough_memory, not
    // as an escaped exception.
    EXPECT_EQ(throwing->outcomes->get(),
              std::vector{PeltoResult<NoResult>::failure(
                  toPeltoError(ResourceError::other(std::make_error_code(std::errc::not_enough_memory))))});
  }
}

}  // namespace
}  // namespace pelto
