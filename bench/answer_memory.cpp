// SPDX-License-Identifier: MIT
// Peak memory while an answer at the size cap is turned into a result and logged. Each case runs
// in a child process of its own, so that the figures are that case's peak and nothing else's:
//   body_MB    the answer's size
//   peak_MB    the child's peak resident memory beyond what it held with the body built
//   vm_MB      the same for its address space (what an RLIMIT_AS counts)
//   x_body     peak_MB / body_MB
// The time column means nothing here. Cases: the inbox parse alone, the console logger's body
// message alone, and the whole path (loopback server in another process, session, traffic-logging
// protocol with the verbose console logger printing to /dev/null, inbox parse).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "api/APIDefinition.hpp"
#include "api/PeltoAPI.hpp"
#include "diagnostics/PeltoURLProtocol.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "pelto/ConsoleLogger.hpp"
#include "pelto/MessageCollection.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLSession.hpp"

namespace {

using pelto::HTTPResourceClient;
constexpr std::size_t kCap = HTTPResourceClient::kMaximumResponseBytes;

std::string emptyObjects(std::size_t size) {
  std::string text = "[{}";
  while (text.size() + 4 <= size) text += ",{}";
  text.append(size - text.size() - 1, ' ');
  text += ']';
  return text;
}

/// Inbox messages of the shape the service sends, with texts of realistic length.
std::string realisticMessages(std::size_t size) {
  std::string text = "[";
  for (int i = 0;; ++i) {
    const std::string uid = std::to_string(i);
    nlohmann::json message{
        {"message_uid", "7d9c4e1a-" + uid},
        {"title", "Your weekly summary is ready " + uid},
        {"subtitle", "Tap to see what changed in your account this week"},
        {"detail", std::string(180, 'd')},
        {"read_status", i % 2},
        {"images",
         {{"icon", "https://cdn.example.invalid/icons/summary-" + uid + ".png"},
          {"main", "https://cdn.example.invalid/images/summary-" + uid + "-main.jpg"}}},
        {"extra_data", {{"campaign", "weekly"}, {"deep_link", "app://summary/" + uid}}}};
    const std::string item = (i == 0 ? "" : ",") + message.dump();
    if (text.size() + item.size() + 1 > size) break;
    text += item;
  }
  text.append(size - text.size() - 1, ' ');
  text += ']';
  return text;
}

long statusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

struct Peak {
  double residentMB = 0;
  double addressSpaceMB = 0;
};

/// Runs `work` in a child with the body built; the child's peaks beyond its state before `work`.
Peak measureInChild(const std::function<std::string()>& makeBody,
                    const std::function<void(const std::string&)>& work) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string body = makeBody();
    const long residentBefore = statusKB("VmRSS:");
    const long sizeBefore = statusKB("VmSize:");
    work(body);
    long values[2] = {statusKB("VmHWM:") - residentBefore, statusKB("VmPeak:") - sizeBefore};
    (void)!write(pipeFds[1], values, sizeof values);
    _exit(0);
  }
  close(pipeFds[1]);
  long values[2] = {0, 0};
  (void)!read(pipeFds[0], values, sizeof values);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {values[0] / 1024.0, values[1] / 1024.0};
}

void report(benchmark::State& state, Peak peak) {
  const double bodyMB = kCap / (1024.0 * 1024.0);
  state.counters["body_MB"] = bodyMB;
  state.counters["peak_MB"] = peak.residentMB;
  state.counters["vm_MB"] = peak.addressSpaceMB;
  state.counters["x_body"] = peak.residentMB / bodyMB;
}

std::function<std::string()> bodyKind(int kind) {
  if (kind == 0) return [] { return emptyObjects(kCap); };
  return [] { return realisticMessages(kCap); };
}

void BM_InboxParseAtCap(benchmark::State& state) {
  Peak peak;
  for (auto _ : state) {
    peak = measureInChild(bodyKind(static_cast<int>(state.range(0))), [](const std::string& text) {
      const pelto::platform::Data body(text.begin(), text.end());
      auto resource = pelto::eraseResource(pelto::APIDefinition::getMessages("app", "dev"));
      auto response = std::make_shared<pelto::platform::HTTPURLResponse>(
          *pelto::platform::URL::parse("http://127.0.0.1/"), 200, pelto::platform::HTTPHeaderFields{});
      auto result = pelto::classifyResponse(resource.parse, body, response, {});
      benchmark::DoNotOptimize(result);
    });
  }
  report(state, peak);
}
BENCHMARK(BM_InboxParseAtCap)->ArgName("realistic")->Arg(0)->Arg(1)->Iterations(1);

void BM_ConsoleBodyMessageAtCap(benchmark::State& state) {
  Peak peak;
  for (auto _ : state) {
    peak = measureInChild(bodyKind(static_cast<int>(state.range(0))), [](const std::string& text) {
      const std::optional<pelto::platform::Data> body(std::in_place, text.begin(), text.end());
      freopen("/dev/null", "w", stdout);
      pelto::ConsoleLogger logger(pelto::ConsoleLogger::Level::verbose);
      logger.log(pelto::platform::HTTPURLResponse(*pelto::platform::URL::parse("http://127.0.0.1/"), 200,
                                                  pelto::platform::HTTPHeaderFields{}),
                 body);
    });
  }
  report(state, peak);
}
BENCHMARK(BM_ConsoleBodyMessageAtCap)->ArgName("realistic")->Arg(0)->Arg(1)->Iterations(1);

void BM_WholeInboxRequestAtCap(benchmark::State& state) {
  Peak peak;
  for (auto _ : state) {
    // The server lives in a process of its own, so its copies of the body count nowhere.
    int portPipe[2];
    if (pipe(portPipe) != 0) return;
    const auto makeBody = bodyKind(static_cast<int>(state.range(0)));
    const pid_t server = fork();
    if (server == 0) {
      close(portPipe[0]);
      const std::string body = makeBody();
      httplib::Server http;
      http.set_tcp_nodelay(true);
      http.Get(R"(/mobile_apps/.*)", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
      });
      int port = http.bind_to_any_port("127.0.0.1");
      (void)!write(portPipe[1], &port, sizeof port);
      http.listen_after_bind();
      _exit(0);
    }
    close(portPipe[1]);
    int port = 0;
    (void)!read(portPipe[0], &port, sizeof port);
    close(portPipe[0]);
    peak = measureInChild([] { return std::string(); }, [port](const std::string&) {
      freopen("/dev/null", "w", stdout);
      pelto::PeltoURLProtocol::setLogger(std::make_shared<pelto::ConsoleLogger>(pelto::ConsoleLogger::Level::verbose));
      auto configuration = pelto::platform::URLSessionConfiguration::defaultConfiguration();
      configuration.protocolClasses.insert(configuration.protocolClasses.begin(),
                                           pelto::PeltoURLProtocol::protocolClass());
      pelto::PeltoAPI api(std::make_shared<HTTPResourceClient>(
          *pelto::platform::URL::parse("http://127.0.0.1:" + std::to_string(port) + "/mobile_apps"),
          pelto::asURLSessionType(pelto::platform::URLSession::make(configuration))));
      std::promise<bool> done;
      api.request<std::shared_ptr<pelto::MessageCollection>>(
          std::string("tok"), pelto::APIDefinition::getMessages("app", "dev"),
          [&done](pelto::ResourceResult<std::shared_ptr<pelto::MessageCollection>> result) {
            done.set_value(result.isSuccess());
          });
      done.get_future().wait_for(std::chrono::seconds(30));
      // The logger runs after the completion; give it the time to print (bounded).
      std::this_thread::sleep_for(std::chrono::seconds(2));
    });
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  report(state, peak);
}
BENCHMARK(BM_WholeInboxRequestAtCap)->ArgName("realistic")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
