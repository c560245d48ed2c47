// SPDX-License-Identifier: MIT
// The library's full request path against a plain reused libcurl easy handle doing the same POST
// to the same loopback server in the same run, over plain HTTP and over TLS (a certificate made at
// start-up by a throw-away CA). Compare the "per request" times of a pair; run pinned
// (`taskset -c 0`) for repeatable figures. Each row also reports the whole process's CPU time
// and context switches per request (server thread included, the same for both clients), since
// CPU is what a device's battery pays and hand-offs between threads show up as switches.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "platform/URLSession.hpp"
#include "support/TestCertificates.hpp"

namespace {

const std::string kBody = R"({"device":{"push_token":"0123456789abcdef0123456789abcdef"}})";

enum class Transport { http, https };

class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(1000000);
    server_->Post(R"(/mobile_apps/.*)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // bounded start-up wait
    }
  }
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }
  std::string baseURL() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/mobile_apps";
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

/// The CA that signed the TLS server's certificate, as a file both clients are told to trust.
const std::filesystem::path& caFile() {
  static const auto* file = new std::filesystem::path(
      std::filesystem::temp_directory_path() / ("pelto-bench-ca-" + std::to_string(getpid()) + ".pem"));
  return *file;
}

// Both outlive every benchmark and are never torn down.
LoopbackServer& server(Transport transport) {
  if (transport == Transport::http) {
    static auto* plain = new LoopbackServer(std::make_unique<httplib::Server>(), "http");
    return *plain;
  }
  static auto* tls = [] {
    const pelto::test::TestCertificateAuthority authority;
    authority.writePEM(caFile());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(caFile(), ignored);
    });
    const auto identity = authority.issue({"IP:127.0.0.1"});
    return new LoopbackServer(
        std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get()), "https");
  }();
  return *tls;
}

// getrusage(RUSAGE_SELF) around a benchmark's loop, reported per iteration.
class ProcessUsage {
 public:
  explicit ProcessUsage(benchmark::State& state) : state_(state) { ::getrusage(RUSAGE_SELF, &before_); }
  ~ProcessUsage() {
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const double iterations = std::max<double>(1.0, static_cast<double>(state_.iterations()));
    state_.counters["cpu_us"] = (micros(after.ru_utime) + micros(after.ru_stime) - micros(before_.ru_utime) -
                                 micros(before_.ru_stime)) / iterations;
    state_.counters["csw"] = static_cast<double>(after.ru_nvcsw + after.ru_nivcsw - before_.ru_nvcsw -
                                                 before_.ru_nivcsw) / iterations;
  }
  ProcessUsage(const ProcessUsage&) = delete;
  ProcessUsage& operator=(const ProcessUsage&) = delete;

 private:
  static double micros(const timeval& time) { return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec); }
  benchmark::State& state_;
  rusage before_{};
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void RawCurlEasyHandle(benchmark::State& state, Transport transport) {
  CURL* curl = curl_easy_init();
  std::string url = server(transport).baseURL() + "/abc/devices/def/push_registration";
  const std::string ca = caFile().string();
  if (transport == Transport::https) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  ProcessUsage usage(state);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void FullRequestPath(benchmark::State& state, Transport transport) {
  using namespace pelto;
  auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
  if (transport == Transport::https) {
    server(transport);  // writes the CA file
    configuration.transport.caFile = caFile().string();
    configuration.transport.replacesSystemTrust = true;  // as the raw handle: the CA file alone
  }
  auto session = platform::URLSession::make(configuration);
  HTTPResourceClient client(*platform::URL::parse(server(transport).baseURL()), asURLSessionType(session));
  const platform::Data body = platform::dataFromString(kBody);
  ProcessUsage usage(state);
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

// Five short runs of each, best compared as medians; with --benchmark_enable_random_interleaving
// (as ./run bench passes it) the runs of a pair alternate, so a burst of load elsewhere on the
// machine hits both sides alike.
BENCHMARK_CAPTURE(RawCurlEasyHandle, http, Transport::http)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK_CAPTURE(FullRequestPath, http, Transport::http)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK_CAPTURE(RawCurlEasyHandle, https, Transport::https)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK_CAPTURE(FullRequestPath, https, Transport::https)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK_MAIN();
