// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"
#include "platform/URLSession.hpp"
#include "platform/CurlEngine.hpp"
#include "support/CompletionRecorder.hpp"
#include "support/Gate.hpp"
#include "support/LoopbackServer.hpp"
#include "support/Signal.hpp"

namespace pelto::platform {
namespace {

using test::CompletionRecorder;
using test::DataTaskOutcome;
using test::Gate;
using test::LoopbackServer;
using namespace std::chrono_literals;

// What the server saw of one request.
struct Seen {
  std::string method;
  std::string body;
  httplib::Headers headers;
  // Holds the client's port as the server saw it; tests compare it to tell whether requests shared
  // one connection. It stays -1 until set from the request.
  int remotePort = -1;
};

// Each test gets a fresh loopback server and its routes. The held_ gate and the seen_ list are
// shared between the test thread and the server's handler threads.
class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& s) {
      // The status code comes from the path digits: /status/404 answers 404 with the body "body of
      // 404".
      s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        // A 304 has no body; sending one anyway would corrupt the kept-alive connection.
        if (res.status != 304) res.set_content("body of " + std::string(req.matches[1]), "text/plain");
      });
      // No content is set, so the body has zero bytes rather than none.
      s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
      s.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
        // The explicit length of 6 is needed because the literal contains a NUL; without it the
        // string would stop after the first two bytes.
        res.set_content(std::string("\xff\xfe\x00\x80\xc3(", 6), "application/octet-stream");
      });
      // The handler blocks its server thread until held_ opens, so a client sees a server that
      // never answers; timeout and cancel tests use it.
      s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
        held_.wait();
        res.set_content("late", "text/plain");
      });
      // One recorder serves all six methods. It runs on server threads, so appending to seen_
      // takes mutex_.
      auto record = [this](const httplib::Request& req, httplib::Response& res) {
        {
          std::lock_guard lock(mutex_);
          seen_.push_back({req.method, req.body, req.headers, req.remote_port});
        }
        // The notify comes after the lock is released; waiters recheck seen_ under the lock
        // through their predicate.
        seenChanged_.notify_all();
        res.set_content("recorded", "text/plain");
      };
      s.Get("/record", record);
      s.Post("/record", record);
      s.Put("/record", record);
      s.Patch("/record", record);
      s.Delete("/record", record);
      s.Options("/record", record);
    });
  }

  void TearDown() override {
    held_.open();  // lets any held handler finish so that the server can stop
    server_.reset();
  }

  URLRequest request(std::string_view path) const { return URLRequest(server_->url(path)); }

  // Runs one task to its completion and checks that the completion ran exactly once. When no
  // outcome arrives, it returns a default outcome so the test continues and reports failed
  // expectations instead of stopping.
  DataTaskOutcome load(const std::shared_ptr<URLSession>& session, URLRequest request) {
    CompletionRecorder recorder;
    session->dataTask(std::move(request), recorder.completion())->resume();
    auto outcome = recorder.wait();
    EXPECT_TRUE(outcome.has_value()) << "no completion";
    EXPECT_TRUE(recorder.waitReleased());
    EXPECT_EQ(recorder.calls(), 1);
    return outcome.value_or(DataTaskOutcome{});
  }

  void clearSeen() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  // Returns a copy taken under the lock, so callers can read it while handlers keep appending.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::unique_ptr<LoopbackServer> server_;
  Gate held_;
  std::mutex mutex_;
  std::condition_variable seenChanged_;
  std::vector<Seen> seen_;
};

TEST_F(URLSessionTest, EveryStatusClassArrivesWithItsBody) {
  // The list covers 2xx through 5xx, including 304, whose handler sends no body; an HTTP error
  // status is not a transport error.
  for (int status : {200, 201, 302, 304, 401, 403, 404, 408, 429, 500, 501, 503}) {
    SCOPED_TRACE(status);
    auto outcome = load(URLSession::shared(), request("/status/" + std::to_string(status)));
    EXPECT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.statusCode(), status);
    ASSERT_TRUE(outcome.data.has_value());
    // A 304 must still give data that is present but empty.
    std::string expected = status == 304 ? "" : "body of " + std::to_string(status);
    EXPECT_EQ(stringFromData(*outcome.data), expected);
  }
}

TEST_F(URLSessionTest, ResponseCarriesHeaderFieldsAndURL) {
  auto outcome = load(URLSession::shared(), request("/status/200"));
  // The cast gives null when the response is not an HTTP response, and the ASSERT stops the test
  // before it is used.
  auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(outcome.response);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->value("content-type"), "text/plain");
  EXPECT_EQ(http->mimeType(), "text/plain");
  // 11 is the byte length of "body of 200".
  EXPECT_EQ(http->expectedContentLength(), 11);
  EXPECT_EQ(http->url(), server_->url("/status/200"));
}

TEST_F(URLSessionTest, EmptyBodyGivesEmptyDataNotAbsentData) {
  auto outcome = load(URLSession::shared(), request("/empty"));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.statusCode(), 200);
  ASSERT_TRUE(outcome.data.has_value());
  EXPECT_TRUE(outcome.data->empty());
}

TEST_F(URLSessionTest, NonUTF8BodyArrivesByteForByte) {
  auto outcome = load(URLSession::shared(), request("/binary"));
  ASSERT_TRUE(outcome.data.has_value());
  EXPECT_EQ(*outcome.data, (Data{0xff, 0xfe, 0x00, 0x80, 0xc3, '('}));
}

TEST_F(URLSessionTest, SilentServerTimesOutThroughSessionOrRequestLimit) {
  struct Case {
    const char* name;
    double sessionLimit;
    double requestLimit;
  };
  // Each case puts 0.2 s on one side and 60 s on the other, so the short limit must apply whether
  // the session or the request sets it. /held never answers, so only the timeout can end the task.
  for (Case c : {Case{"session", 0.2, 60.0}, Case{"request", 60.0, 0.2}}) {
    SCOPED_TRACE(c.name);
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = URLSessionConfiguration::Seconds(c.sessionLimit);
    auto req = request("/held");
    req.setTimeoutInterval(URLRequest::Seconds(c.requestLimit));
    auto outcome = load(URLSession::make(configuration), req);
    EXPECT_EQ(outcome.error, make_error_code(URLErrorCode::timedOut));
    EXPECT_EQ(outcome.error.category(), urlErrorCategory());
    // The raw code and the category are checked as well as the enum value.
    EXPECT_EQ(outcome.error.value(), -1001);
    EXPECT_FALSE(outcome.data.has_value());
  }
}

TEST_F(URLSessionTest, ClosedPortFailsWithCannotConnectToHost) {
  auto url = URL::parse("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/x");
  auto outcome = load(URLSession::shared(), URLRequest(*url));
  // Nothing answers on that port, so the failure has no response and no data.
  EXPECT_EQ(outcome.error.value(), -1004);
  EXPECT_EQ(outcome.error.category(), urlErrorCategory());
  EXPECT_FALSE(outcome.data.has_value());
  EXPECT_EQ(outcome.response, nullptr);
}

TEST_F(URLSessionTest, UnsupportedSchemeFailsWithUnsupportedURL) {
  // An ftp URL is refused with unsupportedURL.
  auto outcome = load(URLSession::shared(), URLRequest(*URL::parse("ftp://127.0.0.1/file")));
  EXPECT_EQ(outcome.error, make_error_code(URLErrorCode::unsupportedURL));
}

// Completions run on a delivery thread for a success, for an HTTP error status, and for a
// connection that fails outright.
TEST_F(URLSessionTest, CompletionRunsOnADeliveryThreadNeitherCallersNorIO) {
  for (const char* path : {"/status/200", "/status/404"}) {
    auto outcome = load(URLSession::shared(), request(path));
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    EXPECT_TRUE(outcome.onDeliveryThread);
    EXPECT_FALSE(outcome.onIOThread);
  }
  auto closed = URL::parse("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/");
  auto failure = load(URLSession::shared(), URLRequest(*closed));
  EXPECT_TRUE(failure.error);
  EXPECT_NE(failure.thread, std::this_thread::get_id());
  EXPECT_TRUE(failure.onDeliveryThread);
}

TEST_F(URLSessionTest, RequestWithoutCompletionIsStillSent) {
  // No completion is given, and the task pointer is a temporary dropped at the end of this
  // statement.
  URLSession::shared()->dataTask(request("/record"), nullptr)->resume();
  // The task was dropped at once; it must still reach the server.
  {
    std::unique_lock lock(mutex_);
    // The predicate guards against a notify that arrived before the wait; 15 s bounds the wait so
    // a lost request fails instead of hanging.
    ASSERT_TRUE(seenChanged_.wait_for(lock, 15s, [this] { return !seen_.empty(); }));
  }
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].method, "GET");
}

TEST_F(URLSessionTest, MethodHeadersAndBodyReachTheServerExactlyAsGiven) {
  // 100 KiB.
  std::string large(100 * 1024, 'x');  // big enough for curl to want "Expect: 100-continue"
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  // An empty POST body that is set is a different case from a GET with no body at all; both must
  // reach the server with an empty body.
  std::vector<Case> cases = {{"GET", std::nullopt},       {"POST", std::string("{\"a\":1}")},
                             {"POST", large},             {"POST", std::string()},
                             {"PUT", std::string("put")}, {"PATCH", std::string("patch")},
                             {"DELETE", std::nullopt},    {"OPTIONS", std::nullopt}};
  for (const auto& c : cases) {
    // The trace reads, for example, "POST 102400" for the large body.
    SCOPED_TRACE(c.method + " " + std::to_string(c.body ? c.body->size() : 0));
    clearSeen();
    auto req = request("/record");
    req.setHTTPMethod(c.method);
    // A nonstandard Authorization scheme must pass through unchanged.
    req.setValue("MobileAppToken abc", "Authorization");
    if (c.body) {
      req.setHTTPBody(dataFromString(*c.body));
      req.setValue("application/json", "Content-Type");
    }
    auto outcome = load(URLSession::shared(), req);
    EXPECT_EQ(outcome.statusCode(), 200);
    auto all = seen();
    ASSERT_EQ(all.size(), 1u);
    const Seen& s = all[0];
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.body, c.body.value_or(""));
    auto header = [&s](const char* name) -> std::optional<std::string> {
      auto it = s.headers.find(name);
      if (it == s.headers.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(header("Authorization"), "MobileAppToken abc");
    // The session must add no Accept, Expect or User-Agent header of its own; only what the
    // request set reaches the server.
    EXPECT_EQ(header("Accept"), std::nullopt);
    EXPECT_EQ(header("Expect"), std::nullopt);
    EXPECT_EQ(header("User-Agent"), std::nullopt);
    // Content-Type is present only in the cases that set a body, and then it is the value the
    // request gave.
    EXPECT_EQ(header("Content-Type"), c.body ? std::optional<std::string>("application/json") : std::nullopt);
  }
}

// Finished transfers leave their curl handle to the next one, some without a reset: whatever
// one request set (a body, a method, HEAD's "no body", a body stream) must not reach the next.
TEST_F(URLSessionTest, NothingOfOneRequestCarriesOverToTheNext) {
  struct Step {
    std::string method;
    std::optional<std::string> body;
    bool streamed = false;
    // An empty string for steps without a body, because the server reads those as empty.
    std::string expectedBody;  // what the server must have read
  };
  const std::string large(70 * 1024, 'y');
  // The sequence alternates body-bearing and bodiless methods, one streamed PUT and one empty
  // POST, so each step would reveal leftovers from the step before.
  const std::vector<Step> steps = {
      {"POST", large, false, large},
      {"GET", std::nullopt, false, ""},
      {"PUT", std::string("put"), false, "put"},
      {"DELETE", std::nullopt, false, ""},
      {"PUT", std::string("stream"), true, "stream"},
      {"GET", std::nullopt, false, ""},
      {"POST", std::string(), false, ""},
      {"PATCH", std::string("patch"), false, "patch"},
      {"OPTIONS", std::nullopt, false, ""},
      {"POST", std::string("last"), false, "last"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + step.method);
    clearSeen();
    auto req = request("/record");
    req.setHTTPMethod(step.method);
    // A streamed step sends through setHTTPBodyStream instead of setHTTPBody, so the next plain
    // GET must not inherit the stream.
    if (step.body && step.streamed) {
      req.setHTTPBodyStream(std::make_shared<DataInputStream>(dataFromString(*step.body)));
    } else if (step.body) {
      req.setHTTPBody(dataFromString(*step.body));
    }
    auto outcome = load(URLSession::shared(), req);
    EXPECT_EQ(outcome.statusCode(), 200);
    ASSERT_TRUE(outcome.data.has_value());
    EXPECT_EQ(stringFromData(*outcome.data), "recorded");
    auto all = seen();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, step.method);
    EXPECT_EQ(all[0].body, step.expectedBody);
  }
  // HEAD between two GETs: the GET after it still gets its body.
  for (const char* method : {"GET", "HEAD", "GET"}) {
    SCOPED_TRACE(method);
    auto req = request("/status/200");
    req.setHTTPMethod(method);
    auto outcome = load(URLSession::shared(), req);
    EXPECT_EQ(outcome.statusCode(), 200);
    ASSERT_TRUE(outcome.data.has_value());
    // HEAD gives empty but present data; the GET after it must still receive "body of 200".
    EXPECT_EQ(stringFromData(*outcome.data), std::string(method) == "HEAD" ? "" : "body of 200");
  }
}

TEST_F(URLSessionTest, PostWithoutContentTypeGetsNoneAdded) {
  auto req = request("/record");
  req.setHTTPMethod("POST");
  req.setHTTPBody(dataFromString("a=b"));
  // Accept is set to show that the request's own headers pass through while no Content-Type is
  // invented for the body.
  req.setValue("text/html", "Accept");
  load(URLSession::shared(), req);
  auto all = seen();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].headers.count("Content-Type"), 0u);
  EXPECT_EQ(all[0].headers.find("Accept")->second, "text/html");
}

TEST_F(URLSessionTest, HeaderInjectionIsRefusedBeforeAnythingIsSent) {
  // Three headers that must be refused: CR LF inside a value, a space inside a name, and a NUL
  // inside a value. Each one fails the task with badURL.
  for (auto [name, value] : {std::pair<std::string, std::string>{"X-Evil", "a\r\nX-Injected: 1"},
                             {"Bad Name", "v"}, {"X-Nul", std::string("a\0b", 3)}}) {
    auto req = request("/record");
    req.setValue(value, name);
    auto outcome = load(URLSession::shared(), req);
    EXPECT_EQ(outcome.error, make_error_code(URLErrorCode::badURL));
  }
  // Not one of the three requests reached the server.
  EXPECT_TRUE(seen().empty());
}

TEST_F(URLSessionTest, BodyStreamIsUploadedWhole) {
  std::string body;
  // 50 000 bytes of the digits 0 to 9 repeating.
  for (int i = 0; i < 50000; ++i) body += std::to_string(i % 10);  // several read chunks
  // Without a declared Content-Length the length is not known in advance; with one, the stream
  // must still be read to its end.
  for (bool declaredLength : {false, true}) {
    SCOPED_TRACE(declaredLength);
    clearSeen();
    auto req = request("/record");
    req.setHTTPMethod("PUT");
    req.setHTTPBodyStream(std::make_shared<DataInputStream>(dataFromString(body)));
    if (declaredLength) req.setValue(std::to_string(body.size()), "Content-Length");
    auto outcome = load(URLSession::shared(), req);
    EXPECT_EQ(outcome.statusCode(), 200);
    auto all = seen();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, "PUT");
    EXPECT_EQ(all[0].body, body);
  }
}

// A stream that fails after its first chunk.
class FailingStream final : public InputStream {
 public:
  // The first call writes up to 10 'a' bytes and returns that count; every later call returns -1.
  // With a capacity of 16384, the first call returns 10.
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
    if (reads_++ > 0) return -1;
    std::size_t n = std::min<std::size_t>(capacity, 10);
    std::fill_n(buffer, n, 'a');
    return static_cast<std::ptrdiff_t>(n);
  }
  // Always true, so the reader keeps going and reaches the -1.
  bool hasBytesAvailable() const override { return true; }

 private:
  int reads_ = 0;
};

TEST_F(URLSessionTest, FailingBodyStreamFailsTheRequest) {
  auto req = request("/record");
  req.setHTTPMethod("POST");
  req.setHTTPBodyStream(std::make_shared<FailingStream>());
  auto outcome = load(URLSession::shared(), req);
  // A read error from the stream must end the request with requestBodyStreamExhausted.
  EXPECT_EQ(outcome.error, make_error_code(URLErrorCode::requestBodyStreamExhausted));
}

// A long body whose reads and close the test can watch; it ends by itself after 64 MiB.
class WatchedStream final : public InputStream {
 public:
  struct Seen {
    // Both counters are updated through the shared Watched, so the test thread can wait on them.
    int reads = 0;
    int closes = 0;
  };
  explicit WatchedStream(std::shared_ptr<test::Watched<Seen>> seen) : seen_(std::move(seen)) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
    // 64u << 20 is 67 108 864 bytes; from then on read returns 0 to mark the end.
    if (sent_ >= (64u << 20)) return 0;
    // Every call fills the whole capacity, so the total can pass 64 MiB by less than one chunk
    // before the end check applies.
    std::fill_n(buffer, capacity, 'b');
    sent_ += capacity;
    seen_->update([](Seen& s) { ++s.reads; });
    return static_cast<std::ptrdiff_t>(capacity);
  }
  void close() override {
    seen_->update([](Seen& s) { ++s.closes; });
  }
  bool hasBytesAvailable() const override { return sent_ < (64u << 20); }

 private:
  std::shared_ptr<test::Watched<Seen>> seen_;
  std::size_t sent_ = 0;
};

// Cancelling mid-upload must close the body stream once: not left open and not closed twice.
TEST_F(URLSessionTest, ABodyStreamIsClosedOnceWhenItsUploadIsCancelled) {
  auto seen = std::make_shared<test::Watched<WatchedStream::Seen>>();
  auto req = request("/record");
  req.setHTTPMethod("POST");
  req.setHTTPBodyStream(std::make_shared<WatchedStream>(seen));
  CompletionRecorder recorder;
  auto task = URLSession::shared()->dataTask(req, recorder.completion());
  task->resume();
  // Waiting for the first read makes sure the upload is under way before the cancel.
  ASSERT_TRUE(seen->waitFor([](const auto& s) { return s.reads >= 1; }));
  task->cancel();
  ASSERT_TRUE(recorder.wait());
  EXPECT_TRUE(seen->waitFor([](const auto& s) { return s.closes >= 1; })) << "left open";
  EXPECT_TRUE(recorder.waitReleased());
  // After the recorder is released, a second close would show up in this count.
  EXPECT_EQ(seen->get().closes, 1);
}

TEST_F(URLSessionTest, HeadGetsStatusAndHeadersWithoutBody) {
  auto req = request("/status/200");
  req.setHTTPMethod("HEAD");
  auto outcome = load(URLSession::shared(), req);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.statusCode(), 200);
  ASSERT_TRUE(outcome.data.has_value());
  EXPECT_TRUE(outcome.data->empty());
}

TEST_F(URLSessionTest, SequentialRequestsReuseOneConnection) {
  load(URLSession::shared(), request("/record"));  // opens the connection
  // Baseline taken after the first load has opened the connection.
  auto opened = detail::CurlEngine::shared().connectionsOpened();
  for (int i = 0; i < 30; ++i) load(URLSession::shared(), request("/record"));
  EXPECT_EQ(detail::CurlEngine::shared().connectionsOpened(), opened);
  std::set<int> ports;
  // The server-side check: every recorded request, including the first, arrived from one client
  // port.
  for (const auto& s : seen()) ports.insert(s.remotePort);
  EXPECT_EQ(ports.size(), 1u);
}

// cancel, resume, cancel: the resume after a cancel must not start the request, and the second
// cancel must not complete the task again.
TEST_F(URLSessionTest, CancelBeforeResumeCompletesOnceWithCancelled) {
  CompletionRecorder recorder;
  auto task = URLSession::shared()->dataTask(request("/record"), recorder.completion());
  task->cancel();
  task->resume();
  task->cancel();
  auto outcome = recorder.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, make_error_code(URLErrorCode::cancelled));
  EXPECT_EQ(outcome->error.value(), -999);
  // Even a task cancelled before it started delivers its completion off the caller's thread.
  EXPECT_NE(outcome->thread, std::this_thread::get_id());
  EXPECT_TRUE(recorder.waitReleased());
  EXPECT_EQ(recorder.calls(), 1);
  // Nothing was sent.
  EXPECT_TRUE(seen().empty());
}

TEST_F(URLSessionTest, CancelInFlightCompletesOnceWithCancelledWithoutWaitingForServer) {
  CompletionRecorder recorder;
  auto task = URLSession::shared()->dataTask(request("/held"), recorder.completion());
  task->resume();
  task->cancel();
  auto outcome = recorder.wait();  // the server is still holding its answer
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error.value(), -999);
  EXPECT_FALSE(outcome->data.has_value());
  // Opening the gate lets the server's handler finish after the client has given up.
  held_.open();
  EXPECT_TRUE(recorder.waitReleased());
  EXPECT_EQ(recorder.calls(), 1);
}

TEST_F(URLSessionTest, CancelOrResumeFromInsideACompletionNeverRunsACompletionWithinTheCall) {
  // A completion run inside cancel() or resume() would re-enter the caller's own locks.
  struct Shared {
    // Set by the outer completion while it calls into the tasks, so inner completions can tell
    // whether they run inside that call.
    std::atomic<std::thread::id> callingThread{};
    test::Watched<std::vector<std::string>> outcomes;
    void note(std::string what) {
      outcomes.update([&](auto& list) { list.push_back(std::move(what)); });
    }
  };
  auto shared = std::make_shared<Shared>();  // completions may still run after the test returns
  auto completion = [shared](const char* name) {
    return [shared, name](auto, auto, auto) {
      // A completion run synchronously inside cancel() or resume() would see its own thread here
      // and mark its note.
      const bool inside = shared->callingThread.load() == std::this_thread::get_id();
      shared->note(std::string(name) + (inside ? " inside the call" : ""));
    };
  };
  // The held task is started now; the unsupported one is created but resumed only inside the outer
  // completion.
  auto held = URLSession::shared()->dataTask(request("/held"), completion("cancelled"));
  auto unsupported =
      URLSession::shared()->dataTask(URLRequest(*URL::parse("gopher://example.test/x")), completion("unsupported"));
  held->resume();
  URLSession::shared()
      ->dataTask(request("/status/200"),
                 [shared, held, unsupported](auto, auto, auto) {
                   shared->callingThread = std::this_thread::get_id();
                   held->cancel();
                   unsupported->resume();
                   // Cleared before the note, so a completion that later runs on the same delivery
                   // thread is not taken as inside the call.
                   shared->callingThread = std::thread::id{};
                   shared->note("outer done");
                 })
      ->resume();
  // Three notes are expected: the outer completion's and those of the two tasks it touched.
  ASSERT_TRUE(shared->outcomes.waitFor([](const auto& list) { return list.size() == 3; }));
  auto list = shared->outcomes.get();
  // Sorted because the order in which the delivery threads run the completions is not fixed.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"cancelled", "outer done", "unsupported"}));
}

TEST_F(URLSessionTest, ABodyOverTheTasksMaximumEndsItWithoutData) {
  const std::string body = "body of 200";
  struct Case {
    std::size_t maximum;
    bool fits;
  };
  // The body is 11 bytes: a maximum of 11 fits, 10 falls one byte short, and 0 refuses any body.
  for (const Case c : {Case{body.size(), true}, Case{body.size() - 1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.maximum);
    CompletionRecorder recorder;
    auto task = URLSession::shared()->dataTask(request("/status/200"), recorder.completion());
    // The maximum is set before resume() so it applies to this transfer.
    task->setMaximumDataLength(c.maximum);
    task->resume();
    auto outcome = recorder.wait();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(recorder.waitReleased());
    EXPECT_EQ(recorder.calls(), 1);
    if (c.fits) {
      EXPECT_FALSE(outcome->error);
      EXPECT_EQ(stringFromData(outcome->data.value_or(Data{})), body);
    } else {
      EXPECT_EQ(outcome->error, make_error_code(URLErrorCode::dataLengthExceedsMaximum));
      EXPECT_FALSE(outcome->data.has_value());
      // A body over the maximum gives neither data nor a response.
      EXPECT_FALSE(outcome->response);
    }
  }
}

// The session goes out of scope right after resume(); the running task must keep it alive until
// its completion has run.
TEST_F(URLSessionTest, TaskKeepsSessionAliveUntilCompletionRan) {
  CompletionRecorder recorder;
  {
    auto session = URLSession::make(URLSessionConfiguration::defaultConfiguration());
    session->dataTask(request("/status/200"), recorder.completion())->resume();
  }
  auto outcome = recorder.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->statusCode(), 200);
  EXPECT_TRUE(recorder.waitReleased());
}

}  // namespace
}  // namespace pelto::platform
