// SPDX-License-Identifier: MIT
// The library's full request path against a plain reused libcurl easy handle doing the same POST
// to the same loopback server in the same run. Compare the two "per request" times; run pinned
// (`taskset -c 0`) for repeatable figures.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "platform/URLSession.hpp"

namespace {

const std::string kBody = R"({"device":{"push_token":"0123456789abcdef0123456789abcdef"}})";

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    server_.Post(R"(/mobile_apps/.*)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // bounded start-up wait
    }
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mobile_apps"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

LoopbackServer& server() {
  static auto* instance = new LoopbackServer();  // outlives every benchmark; never torn down
  return *instance;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void RawCurlEasyHandle(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::string url = server().baseURL() + "/abc/devices/def/push_registration";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void FullRequestPath(benchmark::State& state) {
  using namespace pelto;
  auto session = platform::URLSession::make(platform::URLSessionConfiguration::defaultConfiguration());
  HTTPResourceClient client(*platform::URL::parse(server().baseURL()), asURLSessionType(session));
  const platform::Data body = platform::dataFromString(kBody);
  for (auto _ : state) {
    HTTPResource<NoResult> resource{"/abc/devices/def/push_registration",
                                    HTTPMethod::POST,
                                    body,
                                    {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                                    [](const platform::Data&) { return std::optional<NoResult>(NoResult{}); }};
    std::promise<bool> done;
    client.request<NoResult>(std::move(resource),
                             [&done](ResourceResult<NoResult> result) { done.set_value(result.isSuccess()); });
    if (!done.get_future().get()) state.SkipWithError("request failed");
  }
}

}  // namespace

BENCHMARK(RawCurlEasyHandle)->UseRealTime()->MinTime(2.0);
BENCHMARK(FullRequestPath)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
