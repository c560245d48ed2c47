// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLConnection.hpp"
#include "platform/URLError.hpp"
#include "platform/URLProtocol.hpp"
#include "platform/URLSession.hpp"
#include "support/CompletionRecorder.hpp"
#include "support/Gate.hpp"
#include "support/LoopbackServer.hpp"

namespace pelto::platform {
namespace {

using test::CompletionRecorder;
using test::DataTaskOutcome;
using test::LoopbackServer;
using namespace std::chrono_literals;

// Requests for this host never leave the process unless a test protocol lets them.
constexpr const char* kNowhere = "http://127.0.0.1:9/";

// Runs one data task to its end and checks that its completion ran exactly once and was then
// released; with no outcome it returns a default one so the caller's own expectations fail instead
// of dereferencing nothing.
DataTaskOutcome load(const std::shared_ptr<URLSession>& session, URLRequest request) {
  CompletionRecorder recorder;
  session->dataTask(std::move(request), recorder.completion())->resume();
  auto outcome = recorder.wait();
  EXPECT_TRUE(outcome.has_value()) << "no completion";
  EXPECT_TRUE(recorder.waitReleased());
  EXPECT_EQ(recorder.calls(), 1);
  return outcome.value_or(DataTaskOutcome{});
}

// Answers every request whose "answer" property names it, synchronously from startLoading, with
// a 200 response whose body is its name in two chunks; counts its stops.
class CannedProtocolClass final : public URLProtocolClass {
 public:
  explicit CannedProtocolClass(std::string name) : name_(std::move(name)) {}

  // Declines requests without an "answer" property or naming another class; several instances
  // built with the same name therefore compete for the same requests.
  bool canInit(const URLRequest& request) const override {
    auto answer = URLProtocol::property("answer", request);
    return answer && std::get<std::string>(*answer) == name_;
  }

  std::shared_ptr<URLProtocol> create(URLRequest request, std::shared_ptr<const URLResponse> cached,
                                      std::shared_ptr<URLProtocolClient> client) const override {
    // Every instance gets the class's shared counter, so stops() totals the stops of all loads
    // this class created.
    return std::make_shared<Canned>(std::move(request), std::move(cached), std::move(client), name_, stops_);
  }

  int stops() const { return stops_->load(); }

 private:
  class Canned final : public URLProtocol {
   public:
    Canned(URLRequest request, std::shared_ptr<const URLResponse> cached, std::shared_ptr<URLProtocolClient> client,
           std::string name, std::shared_ptr<std::atomic<int>> stops)
        : URLProtocol(std::move(request), std::move(cached), std::move(client)), name_(std::move(name)), stops_(stops) {}

    // Delivers the whole answer synchronously inside startLoading; "canned answer" (13 characters)
    // splits at 6 into "canned" and " answer".
    void startLoading() override {
      client()->didReceiveResponse(
          *this, std::make_shared<HTTPURLResponse>(request().url(), 200, HTTPHeaderFields{{"X-Canned", name_}}),
          URLCacheStoragePolicy::notAllowed);
      auto half = name_.size() / 2;
      client()->didLoadData(*this, dataFromString(name_.substr(0, half)));
      client()->didLoadData(*this, dataFromString(name_.substr(half)));
      client()->didFinishLoading(*this);
    }
    // Only counts; by then the load has already finished, and the tests check that each load is
    // stopped exactly once.
    void stopLoading() override { ++*stops_; }

   private:
    std::string name_;
    std::shared_ptr<std::atomic<int>> stops_;
  };

  std::string name_;
  std::shared_ptr<std::atomic<int>> stops_ = std::make_shared<std::atomic<int>>(0);
};

// Never answers; records stops.
class SilentProtocolClass final : public URLProtocolClass {
 public:
  // Accepts every request, so a session configured with it never reaches the network.
  bool canInit(const URLRequest&) const override { return true; }
  std::shared_ptr<URLProtocol> create(URLRequest request, std::shared_ptr<const URLResponse> cached,
                                      std::shared_ptr<URLProtocolClient> client) const override {
    return std::make_shared<Silent>(std::move(request), std::move(cached), std::move(client), stops_);
  }
  int stops() const { return stops_->load(); }

 private:
  class Silent final : public URLProtocol {
   public:
    Silent(URLRequest request, std::shared_ptr<const URLResponse> cached, std::shared_ptr<URLProtocolClient> client,
           std::shared_ptr<std::atomic<int>> stops)
        : URLProtocol(std::move(request), std::move(cached), std::move(client)), stops_(std::move(stops)) {}
    // Never calls its client: the load can end only by the resource timeout or by a cancel.
    void startLoading() override {}
    void stopLoading() override { ++*stops_; }

   private:
    std::shared_ptr<std::atomic<int>> stops_;
  };
  std::shared_ptr<std::atomic<int>> stops_ = std::make_shared<std::atomic<int>>(0);
};

// Keeps a class registered for one scope.
struct Registration {
  // Fails the test if registration is refused; the destructor unregisters on scope exit, including
  // after a test has already unregistered the class itself.
  explicit Registration(std::shared_ptr<const URLProtocolClass> c) : cls(std::move(c)) {
    EXPECT_TRUE(URLProtocol::registerClass(cls));
  }
  ~Registration() { URLProtocol::unregisterClass(cls); }
  std::shared_ptr<const URLProtocolClass> cls;
};

// The answering class is chosen by the "answer" property; the URL itself goes nowhere useful.
URLRequest answeredBy(const std::string& name) {
  URLRequest request(*URL::parse(kNowhere));
  URLProtocol::setProperty(name, "answer", request);
  return request;
}

// Configured classes are consulted in the given order, ahead of the registered ones.
std::shared_ptr<URLSession> sessionWith(std::vector<std::shared_ptr<const URLProtocolClass>> classes) {
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  configuration.protocolClasses = std::move(classes);
  return URLSession::make(configuration);
}

TEST(URLProtocolTest, ProtocolInSessionConfigurationAnswersOffTheCallersThread) {
  auto canned = std::make_shared<CannedProtocolClass>("canned answer");
  auto outcome = load(sessionWith({canned}), answeredBy("canned answer"));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.statusCode(), 200);
  ASSERT_TRUE(outcome.data);
  EXPECT_EQ(stringFromData(*outcome.data), "canned answer");
  // The protocol called its client inside startLoading, on this thread; the completion still
  // must not run here.
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
  EXPECT_EQ(canned->stops(), 1);  // every load is stopped once it has ended
}

TEST(URLProtocolTest, SessionClassesComeBeforeRegisteredOnesMostRecentFirst) {
  auto configured = std::make_shared<CannedProtocolClass>("x");
  auto older = std::make_shared<CannedProtocolClass>("x");
  auto newer = std::make_shared<CannedProtocolClass>("x");
  Registration first(older);
  Registration second(newer);

  // The configured class wins although both registered classes also accept "x".
  load(sessionWith({configured}), answeredBy("x"));
  EXPECT_EQ(configured->stops(), 1);
  EXPECT_EQ(newer->stops() + older->stops(), 0);

  // The shared session has no configured classes, so the class registered last is asked first.
  load(URLSession::shared(), answeredBy("x"));
  EXPECT_EQ(newer->stops(), 1);
  EXPECT_EQ(older->stops(), 0);

  URLProtocol::registerClass(older);  // registering again moves it to the front
  load(URLSession::shared(), answeredBy("x"));
  EXPECT_EQ(older->stops(), 1);

  URLProtocol::unregisterClass(older);
  URLProtocol::unregisterClass(newer);
  // With both unregistered, no test class remains to take the request.
  auto outcome = load(URLSession::shared(), answeredBy("x"));  // the built-in one: port 9 refuses
  EXPECT_EQ(outcome.error.value(), -1004);
  // A null class is refused with false.
  EXPECT_FALSE(URLProtocol::registerClass(nullptr));
}

TEST(URLProtocolTest, ProtocolFailureReachesCompletionUnchanged) {
  class Failing final : public URLProtocol {
   public:
    using URLProtocol::URLProtocol;
    // Accepts every request and keeps it unchanged as the canonical request.
    static bool canInit(const URLRequest&) { return true; }
    static URLRequest canonicalRequest(const URLRequest& r) { return r; }
    void startLoading() override {
      client()->didFailWithError(*this, make_error_code(URLErrorCode::notConnectedToInternet));
    }
    void stopLoading() override {}
  };
  auto outcome = load(sessionWith({protocolClassOf<Failing>()}), URLRequest(*URL::parse(kNowhere)));
  // The protocol's error code reaches the completion as is, with neither data nor a response.
  EXPECT_EQ(outcome.error.value(), -1009);
  EXPECT_FALSE(outcome.data);
  EXPECT_EQ(outcome.response, nullptr);
}

TEST(URLProtocolTest, ResourceTimeoutEndsAStalledLoadAndStopsIt) {
  auto silent = std::make_shared<SilentProtocolClass>();
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  configuration.protocolClasses = {silent};
  // The silent protocol never answers, so after 0.2 seconds the resource timeout ends the load and
  // stops the protocol.
  configuration.timeoutIntervalForResource = URLSessionConfiguration::Seconds(0.2);
  auto outcome = load(URLSession::make(configuration), URLRequest(*URL::parse(kNowhere)));
  EXPECT_EQ(outcome.error, make_error_code(URLErrorCode::timedOut));
  EXPECT_EQ(silent->stops(), 1);
}

TEST(URLProtocolTest, CancelStopsTheProtocolOnceAndCompletesWithCancelled) {
  auto silent = std::make_shared<SilentProtocolClass>();
  CompletionRecorder recorder;
  auto task = sessionWith({silent})->dataTask(URLRequest(*URL::parse(kNowhere)), recorder.completion());
  task->resume();
  task->cancel();
  // The second cancel must neither stop the protocol again nor call the completion again: one
  // stop, one call.
  task->cancel();
  auto outcome = recorder.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error.value(), -999);
  EXPECT_TRUE(recorder.waitReleased());
  EXPECT_EQ(recorder.calls(), 1);
  EXPECT_EQ(silent->stops(), 1);
}

TEST(URLProtocolTest, PropertiesTravelWithCopiesAndCanBeRemoved) {
  URLRequest request(*URL::parse(kNowhere));
  EXPECT_FALSE(URLProtocol::property("handled", request));
  URLProtocol::setProperty(true, "handled", request);
  // The copy carries the property; removing it from the copy leaves the original's property in
  // place.
  URLRequest copy = request;
  ASSERT_TRUE(URLProtocol::property("handled", copy));
  EXPECT_EQ(std::get<bool>(*URLProtocol::property("handled", copy)), true);
  URLProtocol::removeProperty("handled", copy);
  EXPECT_FALSE(URLProtocol::property("handled", copy));
  EXPECT_TRUE(URLProtocol::property("handled", request));
}

// The shape of an intercepting protocol: takes every request not yet marked, re-issues a marked
// copy through URLConnection and passes everything back to its client.
class Relaying final : public URLProtocol, public URLConnectionDelegate {
 public:
  using URLProtocol::URLProtocol;
  // Counts startLoading calls across all instances; shared by every test, so a test resets it
  // before use.
  static std::atomic<int> started;

  // Declines requests it marked itself; without this the marked copy would be taken by Relaying
  // again, and each relay would start another.
  static bool canInit(const URLRequest& request) { return !URLProtocol::property("handled", request); }
  static URLRequest canonicalRequest(const URLRequest& request) { return request; }

  void startLoading() override {
    ++started;
    URLRequest marked = request();
    URLProtocol::setProperty(true, "handled", marked);
    // Passes itself as the connection's delegate, keeping this protocol alive while the relayed
    // load runs.
    auto self = std::dynamic_pointer_cast<Relaying>(shared_from_this());
    // Held across make so that a stopLoading running at the same time waits until connection_ is
    // set and then cancels it.
    std::lock_guard lock(mutex_);
    connection_ = URLConnection::make(marked, self);
  }
  void stopLoading() override {
    std::shared_ptr<URLConnection> connection;
    {
      std::lock_guard lock(mutex_);
      // Takes the connection out under the lock and cancels after unlocking, so a second stop
      // finds nothing and does nothing.
      connection = std::move(connection_);
    }
    if (connection) connection->cancel();
  }

  void didReceiveResponse(URLConnection&, std::shared_ptr<const URLResponse> response) override {
    // The request's cache policy number is reused as the storage policy number; the request below
    // chooses its policy for this.
    auto number = static_cast<URLCacheStoragePolicy>(static_cast<int>(request().cachePolicy()));
    client()->didReceiveResponse(*this, std::move(response), number);
  }
  void didReceiveData(URLConnection&, const Data& data) override { client()->didLoadData(*this, data); }
  void didFinishLoading(URLConnection&) override { client()->didFinishLoading(*this); }
  void didFailWithError(URLConnection&, std::error_code error) override { client()->didFailWithError(*this, error); }

 private:
  std::mutex mutex_;
  std::shared_ptr<URLConnection> connection_;
};
std::atomic<int> Relaying::started{0};

TEST(URLProtocolTest, RegisteredProtocolRelaysAndDeclinesWhatItMarkedHandled) {
  // Counts requests that reached the server, to show each one was sent exactly once.
  std::atomic<int> hits{0};
  LoopbackServer server([&hits](httplib::Server& s) {
    s.Post("/echo", [&hits](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.status = 201;
      res.set_content("echo:" + req.body, "text/plain");
    });
  });
  Registration registration(protocolClassOf<Relaying>());
  // Reset here because the counter is static and other tests also start Relaying.
  Relaying::started = 0;
  for (int i = 0; i < 3; ++i) {
    URLRequest request(server.url("/echo"));
    request.setHTTPMethod("POST");
    request.setHTTPBody(dataFromString("n" + std::to_string(i)));
    request.setCachePolicy(URLRequestCachePolicy::returnCacheDataDontLoad);  // number 3 passes through
    auto outcome = load(URLSession::shared(), request);
    EXPECT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.statusCode(), 201);
    ASSERT_TRUE(outcome.data);
    EXPECT_EQ(stringFromData(*outcome.data), "echo:n" + std::to_string(i));
  }
  EXPECT_EQ(Relaying::started.load(), 3);  // once per request: the marked copies were declined
  // Three server hits for three relays: no request was sent twice.
  EXPECT_EQ(hits.load(), 3);
}

TEST(URLProtocolTest, RelayedFailureAndCancelReachTheSession) {
  Registration registration(protocolClassOf<Relaying>());
  auto closed = URL::parse("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/");
  // A refused connection reaches the completion through the relay with the same code the built-in
  // loader gives.
  auto failed = load(URLSession::shared(), URLRequest(*closed));
  EXPECT_EQ(failed.error.value(), -1004);

  test::Gate release;
  LoopbackServer server([&release](httplib::Server& s) {
    s.Get("/held", [&release](const httplib::Request&, httplib::Response& res) {
      release.wait();
      res.set_content("late", "text/plain");
    });
  });
  CompletionRecorder recorder;
  auto task = URLSession::shared()->dataTask(URLRequest(server.url("/held")), recorder.completion());
  // The task is relayed by the registered class; cancelling it stops the protocol, which cancels
  // its own connection.
  task->resume();
  task->cancel();
  auto outcome = recorder.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error.value(), -999);
  // Opened only after the completion, so the held answer can arrive afterwards; the recorder must
  // still see a single call.
  release.open();
  EXPECT_TRUE(recorder.waitReleased());
  EXPECT_EQ(recorder.calls(), 1);
}

}  // namespace
}  // namespace pelto::platform
