// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "diagnostics/PeltoURLProtocol.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"
#include "platform/URLSession.hpp"
#include "support/Gate.hpp"
#include "support/LoopbackServer.hpp"
#include "support/Signal.hpp"

namespace pelto {
namespace {

using platform::Data;
using platform::URLRequest;
using test::Watched;

/// Everything a logger heard, in order.
struct LogEntry {
  // kind tells which other fields are filled: request fills loggedRequest, response fills status
  // and data, and error fills failure.
  enum Kind { request, response, error } kind;
  std::optional<URLRequest> loggedRequest;
  // Holds -1 when the logged response was not an HTTPURLResponse.
  int status = 0;
  std::optional<Data> data;
  std::error_code failure;
};

class RecordingLogger final : public PeltoLogger {
 public:
  // Each overload appends under Watched, so tests can wait until a given number of entries has
  // arrived.
  void log(const URLRequest& request) noexcept override {
    entries.update([&](auto& list) { list.push_back({LogEntry::request, request, 0, std::nullopt, {}}); });
  }
  void log(const platform::URLResponse& response, const std::optional<Data>& data) noexcept override {
    // dynamic_cast yields null for a non-HTTP response, which is recorded as status -1.
    const auto* http = dynamic_cast<const platform::HTTPURLResponse*>(&response);
    entries.update([&](auto& list) {
      list.push_back({LogEntry::response, std::nullopt, http ? http->statusCode() : -1, data, {}});
    });
  }
  void log(const std::error_code& failure) noexcept override {
    entries.update([&](auto& list) { list.push_back({LogEntry::error, std::nullopt, 0, std::nullopt, failure}); });
  }
  Watched<std::vector<LogEntry>> entries;
};

/// Answers "twice://" requests with two responses, each followed by its own body chunk.
class TwoResponses final : public platform::URLProtocol {
 public:
  using URLProtocol::URLProtocol;
  static bool canInit(const URLRequest& request) { return request.url().scheme() == "twice"; }
  static URLRequest canonicalRequest(const URLRequest& request) { return request; }
  // Sends, synchronously and in this order: a 302 response with body "first", then a 200 response
  // with body "second", then finish. Only the second body follows the last response.
  void startLoading() override {
    auto response = [this](int status) {
      return std::make_shared<platform::HTTPURLResponse>(request().url(), status, platform::HTTPHeaderFields{});
    };
    client()->didReceiveResponse(*this, response(302), platform::URLCacheStoragePolicy::notAllowed);
    client()->didLoadData(*this, platform::dataFromString("first"));
    client()->didReceiveResponse(*this, response(200), platform::URLCacheStoragePolicy::notAllowed);
    client()->didLoadData(*this, platform::dataFromString("second"));
    client()->didFinishLoading(*this);
  }
  void stopLoading() override {}
};

struct TaskOutcome {
  std::optional<Data> data;
  std::error_code error;
};

/// Prints through a ConsoleLogger, then records: once the record is there, so is the line.
class PrintingLogger final : public PeltoLogger {
 public:
  // Writes to the console before recording. Once the recorder reaches a count, the matching
  // console lines are already in stdout, which the user-info test depends on.
  explicit PrintingLogger(std::shared_ptr<RecordingLogger> then) : then_(std::move(then)) {}
  void log(const URLRequest& request) noexcept override {
    console_.log(request);
    then_->log(request);
  }
  void log(const platform::URLResponse& response, const std::optional<Data>& data) noexcept override {
    console_.log(response, data);
    then_->log(response, data);
  }
  void log(const std::error_code& failure) noexcept override {
    console_.log(failure);
    then_->log(failure);
  }

 private:
  ConsoleLogger console_{ConsoleLogger::Level::verbose};
  std::shared_ptr<RecordingLogger> then_;
};

class PeltoURLProtocolTest : public ::testing::Test {
 protected:
  PeltoURLProtocolTest()
      : server_([this](httplib::Server& server) {
          server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"hello": "world"})", "application/json");
          });
          server.Get("/whoami", [this](const httplib::Request& request, httplib::Response& response) {
            authorizations_.update([&](auto& list) { list.push_back(request.get_header_value("Authorization")); });
            response.set_content("ok", "text/plain");
          });
          server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            release_.wait();
            response.set_content("late", "text/plain");
          });
        }) {
    // The logger is process-wide and static, so the destructor must reset it to null.
    PeltoURLProtocol::setLogger(logger_);
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    // Inserted at the front so PeltoURLProtocol is asked before the default protocol classes.
    configuration.protocolClasses.insert(configuration.protocolClasses.begin(), PeltoURLProtocol::protocolClass());
    session_ = platform::URLSession::make(configuration);
  }
  ~PeltoURLProtocolTest() override {
    // Opens the gate before the members are destroyed, so a handler blocked in /slow can return
    // while server_ shuts down.
    release_.open();
    PeltoURLProtocol::setLogger(nullptr);
  }

  // The completion writes through a reference to out, so out must outlive the task's completion.
  std::shared_ptr<platform::URLSessionDataTask> start(const std::string& url, Watched<std::optional<TaskOutcome>>& out) {
    auto task = session_->dataTask(URLRequest(*platform::URL::parse(url)),
                                   [&out](std::optional<Data> data, auto, std::error_code error) {
                                     out.update([&](auto& o) { o = TaskOutcome{std::move(data), error}; });
                                   });
    task->resume();
    return task;
  }

  // If the wait times out, the EXPECT records the failure and an empty outcome is returned, so the
  // caller's own checks still run.
  TaskOutcome load(const std::string& url) {
    Watched<std::optional<TaskOutcome>> out;
    start(url, out);
    EXPECT_TRUE(out.waitFor([](const auto& o) { return o.has_value(); }));
    return out.get().value_or(TaskOutcome{});
  }

  // Returns a snapshot that may hold more than count entries. Callers follow with ASSERT_EQ to
  // catch extra entries.
  std::vector<LogEntry> logsWhen(std::size_t count) {
    EXPECT_TRUE(logger_->entries.waitFor([count](const auto& list) { return list.size() >= count; }));
    return logger_->entries.get();
  }

  test::Gate release_;
  Watched<std::vector<std::string>> authorizations_;  // the Authorization header of each /whoami
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<platform::URLSession> session_;
  // Declared last: its handler threads use the members above, which must exist before they start
  // and outlive them.
  test::LoopbackServer server_;
};

TEST(PeltoURLProtocolClass, DeclinesOnlyHandledRequests) {
  // An ftp URL is accepted, so canInit does not filter by scheme here. Only the "handled" property
  // declines a request.
  URLRequest plain(*platform::URL::parse("ftp://example.test/file"));
  EXPECT_TRUE(PeltoURLProtocol::canInit(plain));
  URLRequest handled = plain;
  platform::URLProtocol::setProperty(true, "handled", handled);
  EXPECT_FALSE(PeltoURLProtocol::canInit(handled));
  platform::URLProtocol::setProperty(false, "handled", handled);
  EXPECT_FALSE(PeltoURLProtocol::canInit(handled));  // any value counts as handled
}

TEST_F(PeltoURLProtocolTest, SuccessLogsTheMarkedRequestThenTheWholeBody) {
  TaskOutcome outcome = load(server_.baseURL() + "/hello");
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.data, platform::dataFromString(R"({"hello": "world"})"));

  auto logs = logsWhen(2);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].kind, LogEntry::request);
  ASSERT_TRUE(logs[0].loggedRequest);
  // The request is logged with the "handled" mark already set on it.
  EXPECT_TRUE(platform::URLProtocol::property("handled", *logs[0].loggedRequest));
  EXPECT_EQ(logs[0].loggedRequest->url().absoluteString(), server_.baseURL() + "/hello");
  EXPECT_EQ(logs[1].kind, LogEntry::response);
  EXPECT_EQ(logs[1].status, 200);
  EXPECT_EQ(logs[1].data, platform::dataFromString(R"({"hello": "world"})"));
}

TEST_F(PeltoURLProtocolTest, FailureLogsRequestAndErrorOnly) {
  // closedPort() has no listener, so the load fails with cannotConnectToHost and no response entry
  // is logged.
  TaskOutcome outcome = load("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()) + "/x");
  EXPECT_EQ(outcome.error.value(), static_cast<int>(platform::URLErrorCode::cannotConnectToHost));
  auto logs = logsWhen(2);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].kind, LogEntry::request);
  EXPECT_EQ(logs[1].kind, LogEntry::error);
  EXPECT_EQ(logs[1].failure, outcome.error);
}

TEST_F(PeltoURLProtocolTest, OnlyTheBodyAfterTheLastResponseIsLogged) {
  const auto& twice = platform::protocolClassOf<TwoResponses>();
  // Registered only for the duration of this load, so "twice" URLs do not reach other tests.
  platform::URLProtocol::registerClass(twice);
  TaskOutcome outcome = load("twice://host/x");
  platform::URLProtocol::unregisterClass(twice);

  EXPECT_FALSE(outcome.error);
  auto logs = logsWhen(2);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].kind, LogEntry::response);
  EXPECT_EQ(logs[1].status, 200);
  // The first response and its "first" body do not appear; the log holds the final response and
  // its body.
  EXPECT_EQ(logs[1].data, platform::dataFromString("second"));
}

TEST_F(PeltoURLProtocolTest, CancelledLoadLogsNothingFurther) {
  Watched<std::optional<TaskOutcome>> out;
  auto task = start(server_.baseURL() + "/slow", out);
  // The returned entries are ignored; waiting for the request entry only makes sure the load has
  // started before it is cancelled.
  logsWhen(1);  // the request is under way
  task->cancel();
  ASSERT_TRUE(out.waitFor([](const auto& o) { return o.has_value(); }));
  EXPECT_EQ(out.get()->error.value(), static_cast<int>(platform::URLErrorCode::cancelled));
  // Lets the blocked /slow handler finish now, so the server can serve /hello.
  release_.open();

  // A later exchange completes and is logged; nothing of the cancelled one came in between.
  load(server_.baseURL() + "/hello");
  // Two requests and one response: the cancelled /slow load produced no response or error entry.
  auto logs = logsWhen(3);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].kind, LogEntry::request);
  EXPECT_EQ(logs[1].kind, LogEntry::request);
  EXPECT_EQ(logs[2].kind, LogEntry::response);
  EXPECT_EQ(logs[2].data, platform::dataFromString(R"({"hello": "world"})"));
}

/// A client that records the storage policy it is handed.
class PolicyRecorder final : public platform::URLProtocolClient {
 public:
  void didReceiveResponse(platform::URLProtocol&, std::shared_ptr<const platform::URLResponse>,
                          platform::URLCacheStoragePolicy policy) override {
    // Stores the policy as its underlying int so the test can compare it with the request's
    // cache-policy number.
    policies.update([&](auto& list) { list.push_back(static_cast<int>(policy)); });
  }
  void didLoadData(platform::URLProtocol&, Data) override {}
  // finished counts either way a load can end, so the test can wait for exactly one end.
  void didFinishLoading(platform::URLProtocol&) override { finished.update([](int& n) { ++n; }); }
  void didFailWithError(platform::URLProtocol&, std::error_code) override { finished.update([](int& n) { ++n; }); }
  Watched<std::vector<int>> policies;
  Watched<int> finished;
};

TEST_F(PeltoURLProtocolTest, UserInfoInTheAddressGoesOnTheWireButNeverIntoTheTrafficLog) {
  // Replaces the fixture's logger with a printing one that still records into logger_, so the
  // waits below keep working.
  PeltoURLProtocol::setLogger(std::make_shared<PrintingLogger>(logger_));
  const auto authority = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    std::string url;
    std::optional<std::string> header;  ///< set by the caller, as the token behaviour does
    std::string sent;                   ///< the Authorization the server saw
  };
  const Case cases[] = {
      // curl turns the user-info into basic authentication, percent-decoded.
      {"http://alice:s3cret@" + authority + "/whoami", std::nullopt, "Basic YWxpY2U6czNjcmV0"},
      {"http://al%40ce:s3%3Acret@" + authority + "/whoami", std::nullopt, "Basic YWxAY2U6czM6Y3JldA=="},
      // A header of the caller's own replaces it.
      {"http://alice:s3cret@" + authority + "/whoami", "MobileAppToken tok", "MobileAppToken tok"},
  };
  std::size_t logged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    URLRequest request(*platform::URL::parse(c.url));
    if (c.header) request.setValue(*c.header, "Authorization");
    Watched<std::optional<TaskOutcome>> out;
    ::testing::internal::CaptureStdout();
    auto task = session_->dataTask(request, [&out](std::optional<Data> data, auto, std::error_code error) {
      out.update([&](auto& o) { o = TaskOutcome{std::move(data), error}; });
    });
    task->resume();
    const bool answered = out.waitFor([](const auto& o) { return o.has_value(); });
    // Each exchange adds a request entry and a response entry, so the wait target is a running
    // total.
    logged += 2;
    const bool printed = logger_->entries.waitFor([logged](const auto& list) { return list.size() >= logged; });
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered && printed);

    EXPECT_FALSE(out.get()->error);
    EXPECT_EQ(authorizations_.get().back(), c.sent);
    // The console line shows the user-info replaced by "***" in front of the host.
    EXPECT_NE(output.find("Request: [-] http://***@" + authority + "/whoami"), std::string::npos) << output;
    // Neither the raw nor the percent-encoded form of the user name or password may appear
    // anywhere in the output.
    for (const char* secret : {"s3cret", "s3%3Acret", "alice", "al%40ce"}) {
      EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in " << output;
    }
  }
}

TEST_F(PeltoURLProtocolTest, PassesTheCachePolicyNumberAsStoragePolicy) {
  for (auto policy : {platform::URLRequestCachePolicy::useProtocolCachePolicy,
                      platform::URLRequestCachePolicy::returnCacheDataDontLoad}) {
    auto client = std::make_shared<PolicyRecorder>();
    URLRequest request(*platform::URL::parse(server_.baseURL() + "/hello"), policy);
    // Drives the protocol object directly with a PolicyRecorder as its client, so the storage
    // policy it hands over can be seen.
    auto protocol = std::make_shared<PeltoURLProtocol>(request, nullptr, client);
    protocol->startLoading();
    ASSERT_TRUE(client->finished.waitFor([](int n) { return n == 1; }));
    // Exactly one response is expected, with a storage policy whose number equals the request's
    // cache-policy number.
    EXPECT_EQ(client->policies.get(), std::vector<int>{static_cast<int>(policy)});
    protocol->stopLoading();
  }
}

}  // namespace
}  // namespace pelto
