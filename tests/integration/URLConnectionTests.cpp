// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLConnection.hpp"
#include "platform/URLError.hpp"
#include "platform/CurlEngine.hpp"
#include "platform/WorkerPool.hpp"
#include "support/Gate.hpp"
#include "support/LoopbackServer.hpp"

namespace pelto::platform {
namespace {

using test::Gate;
using test::LoopbackServer;
using namespace std::chrono_literals;

// What a delegate heard, kept apart from the delegate so that the test can see it let go.
struct Record {
  // Guards every field below; each change is followed by a notify on changed, so the waits below
  // re-check their predicates after each delegate call and after the release.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::string body;
  // Counts delegate calls that ran on a thread that is not a worker-pool thread, or that ran on
  // the curl engine's I/O thread; every test expects zero.
  int offThread = 0;
  bool released = false;  // the delegate is gone: no further call can come

  // Copies under the lock so the caller compares a stable list while later callbacks may still
  // append.
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits at most 15 seconds and returns false on timeout, so an assertion fails instead of the
  // test hanging.
  bool waitForEvents(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, [&] { return events.size() >= count; });
  }
  // Returns once the delegate's destructor has run, that is once the connection has dropped its
  // last reference to it; after that the event list can no longer change.
  bool waitReleased() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, [&] { return released; });
  }
};

// Records the delegate calls in order; optionally cancels the connection from a callback.
class RecordingDelegate final : public URLConnectionDelegate {
 public:
  // Where the delegate cancels its own connection: never, inside the first response callback, or
  // inside each data callback.
  enum class CancelIn { never, response, data };
  RecordingDelegate(std::shared_ptr<Record> record, CancelIn cancelIn = CancelIn::never)
      : record_(std::move(record)), cancelIn_(cancelIn) {}
  // Sets the flag under the lock but notifies after unlocking, so woken waiters do not immediately
  // block on the mutex.
  ~RecordingDelegate() override {
    {
      std::lock_guard lock(record_->mutex);
      record_->released = true;
    }
    record_->changed.notify_all();
  }

  // A response that is not an HTTP response is recorded as status -1.
  void didReceiveResponse(URLConnection& connection, std::shared_ptr<const URLResponse> response) override {
    auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response);
    add("response " + std::to_string(http ? http->statusCode() : -1), {});
    if (cancelIn_ == CancelIn::response) connection.cancel();
  }
  void didReceiveData(URLConnection& connection, const Data& data) override {
    add("data", stringFromData(data));
    if (cancelIn_ == CancelIn::data) connection.cancel();
  }
  void didFinishLoading(URLConnection&) override { add("finish", {}); }
  void didFailWithError(URLConnection&, std::error_code error) override {
    add("fail " + std::to_string(error.value()), {});
  }

 private:
  // Keeps the whole body even when data events merge, e.g. three chunks of /big add one "data"
  // event but all 200000 bytes to body.
  void add(std::string event, const std::string& bytes) {
    {
      std::lock_guard lock(record_->mutex);
      if (!detail::WorkerPool::isWorkerThread() || detail::CurlEngine::isIOThread()) ++record_->offThread;
      record_->body += bytes;
      auto& events = record_->events;
      // Runs of data chunks count once: their number depends on the network.
      if (!(event == "data" && !events.empty() && events.back() == "data")) events.push_back(std::move(event));
    }
    record_->changed.notify_all();
  }

  std::shared_ptr<Record> record_;
  CancelIn cancelIn_;
};

class URLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 200000-byte body cycling a through z, so comparing body with big_ checks that every chunk
    // arrived, in order.
    for (int i = 0; i < 200000; ++i) big_ += static_cast<char>('a' + i % 26);
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& s) {
      s.Get("/big", [this](const httplib::Request&, httplib::Response& res) { res.set_content(big_, "text/plain"); });
      // The handler blocks until held_ opens, so no response headers reach the client before that.
      s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
        held_.wait();
        res.set_content("late", "text/plain");
      });
      // Sends the headers and a first chunk, then holds the rest.
      s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
          // The provider is called again after each true return: the first call (offset 0) writes
          // five bytes, the second blocks on held_ before writing the rest and ending the stream.
          if (offset == 0) {
            sink.write("first", 5);
            return true;
          }
          held_.wait();
          sink.write("rest", 4);
          sink.done();
          return true;
        });
      });
    });
  }
  void TearDown() override {
    // Opens the gate before destroying the server, since handlers of /held and /trickle are still
    // blocked in held_.wait() until then.
    held_.open();
    server_.reset();
  }

  std::unique_ptr<LoopbackServer> server_;
  Gate held_;
  std::string big_;
};

TEST_F(URLConnectionTest, DelegateHearsResponseThenDataThenFinishOnDeliveryThreads) {
  auto record = std::make_shared<Record>();
  // Not held by the test: the connection keeps itself and its delegate alive while loading.
  URLConnection::make(URLRequest(server_->url("/big")), std::make_shared<RecordingDelegate>(record));
  // Waiting for the release rather than for a number of events guarantees the snapshot is final.
  ASSERT_TRUE(record->waitReleased());
  EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"response 200", "data", "finish"}));
  EXPECT_EQ(record->body, big_);
  EXPECT_EQ(record->offThread, 0);
}

TEST_F(URLConnectionTest, FailureReachesDelegateAlone) {
  auto record = std::make_shared<Record>();
  auto url = URL::parse("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/");
  auto connection = URLConnection::make(URLRequest(*url), std::make_shared<RecordingDelegate>(record));
  ASSERT_TRUE(record->waitReleased());
  EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"fail -1004"}));
  connection->cancel();  // after the end: nothing happens
  EXPECT_EQ(record->offThread, 0);
}

TEST_F(URLConnectionTest, AFailureToStartIsNeverReportedInsideMake) {
  // Made from a delivery thread, where an idle connection could otherwise call its delegate at
  // once: the host would hear of the failure before it even holds the connection.
  auto record = std::make_shared<Record>();
  // Holds the id of the thread running make while make runs, and an empty id afterwards, so the
  // probe can tell a call made inside make from a later one.
  auto makingThread = std::make_shared<std::atomic<std::thread::id>>();
  struct Probe final : URLConnectionDelegate {
    Probe(std::shared_ptr<Record> record, std::shared_ptr<std::atomic<std::thread::id>> making)
        : inner(std::move(record)), makingThread(std::move(making)) {}
    void didFailWithError(URLConnection& connection, std::error_code error) override {
      if (makingThread->load() == std::this_thread::get_id()) {
        // A call inside make adds an extra "fail 1" event first, which makes the snapshot
        // comparison below fail.
        inner.didFailWithError(connection, std::error_code(1, std::generic_category()));  // inside make
      }
      inner.didFailWithError(connection, error);
    }
    RecordingDelegate inner;
    std::shared_ptr<std::atomic<std::thread::id>> makingThread;
  };
  // Runs make on a worker thread, the kind of thread on which delegate calls are delivered.
  detail::WorkerPool::shared().post([record, makingThread] {
    *makingThread = std::this_thread::get_id();
    URLConnection::make(URLRequest(*URL::parse("gopher://example.test/x")), std::make_shared<Probe>(record, makingThread));
    *makingThread = std::thread::id{};
  });
  ASSERT_TRUE(record->waitReleased());
  EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"fail -1002"}));
}

TEST_F(URLConnectionTest, RequestTimeoutIntervalIsTheInactivityLimit) {
  auto record = std::make_shared<Record>();
  URLRequest request(server_->url("/held"));
  // /held does not answer until the gate opens in TearDown, so after 0.2 seconds without traffic
  // the load fails.
  request.setTimeoutInterval(URLRequest::Seconds(0.2));
  URLConnection::make(request, std::make_shared<RecordingDelegate>(record));
  ASSERT_TRUE(record->waitReleased());
  EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"fail -1001"}));
}

TEST_F(URLConnectionTest, NoCallbackAfterCancel) {
  auto record = std::make_shared<Record>();
  auto connection = URLConnection::make(URLRequest(server_->url("/held")), std::make_shared<RecordingDelegate>(record));
  // Cancels before the server can answer; the expected empty snapshot means not even a failure is
  // reported afterwards.
  connection->cancel();
  held_.open();  // the server now answers; nobody may hear it
  ASSERT_TRUE(record->waitReleased());
  EXPECT_TRUE(record->snapshot().empty());
}

TEST_F(URLConnectionTest, CancelFromInsideACallbackEndsTheLoad) {
  // With response, the "first" chunk is never reported; with data, only "first" arrives, because
  // "rest" stays held until TearDown.
  for (auto where : {RecordingDelegate::CancelIn::response, RecordingDelegate::CancelIn::data}) {
    auto record = std::make_shared<Record>();
    URLConnection::make(URLRequest(server_->url("/trickle")), std::make_shared<RecordingDelegate>(record, where));
    ASSERT_TRUE(record->waitReleased());
    auto expected = where == RecordingDelegate::CancelIn::response
                        ? std::vector<std::string>{"response 200"}
                        : std::vector<std::string>{"response 200", "data"};
    EXPECT_EQ(record->snapshot(), expected);
  }
}

}  // namespace
}  // namespace pelto::platform
