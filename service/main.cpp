// SPDX-License-Identifier: MIT
// pelto-service: a loopback reference service for the PeltoPush client library.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "AcceptedConnections.hpp"
#include "AdminApi.hpp"
#include "MobileApi.hpp"
#include "ServiceState.hpp"

namespace {

using pelto::service::AdminApi;
using pelto::service::BusyConnections;
using pelto::service::shutDownAcceptedConnections;
using pelto::service::MobileApi;
using pelto::service::ServiceState;

constexpr const char* HOST = "127.0.0.1";
constexpr std::size_t DEFAULT_MAX_BODY = 1024 * 1024;

struct Options {
  int port = 0;
  std::optional<std::filesystem::path> filesDirectory;
  nlohmann::json defaultMessages = nlohmann::json::array();
  std::size_t maxBody = DEFAULT_MAX_BODY;
  bool verbose = false;
};

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: pelto-service [--port N] [--files DIR] [--messages FILE]\n"
               "                     [--max-body BYTES] [--verbose]\n"
               "Serves the PeltoPush endpoints on http://%s:N/mobile_apps; --port 0 (the\n"
               "default) picks a free port. The first line on standard output is the base URL.\n"
               "See docs/service.md for the endpoints and the /_admin interface.\n",
               HOST);
}

bool parseNumber(const char* text, long long min, long long max, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

/// Parses the command line; on a bad argument prints why and gives nothing.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long number = 0;
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      std::exit(0);
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--port" && hasValue) {
      if (!parseNumber(argv[++i], 0, 65535, number)) {
        std::fprintf(stderr, "pelto-service: --port needs a number from 0 to 65535\n");
        return std::nullopt;
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--max-body" && hasValue) {
      if (!parseNumber(argv[++i], 1, 1LL << 30, number)) {
        std::fprintf(stderr, "pelto-service: --max-body needs a byte count from 1 to 2^30\n");
        return std::nullopt;
      }
      options.maxBody = static_cast<std::size_t>(number);
    } else if (arg == "--files" && hasValue) {
      options.filesDirectory = argv[++i];
      std::error_code ec;
      if (!std::filesystem::is_directory(*options.filesDirectory, ec)) {
        std::fprintf(stderr, "pelto-service: --files %s is not a directory\n", argv[i]);
        return std::nullopt;
      }
    } else if (arg == "--messages" && hasValue) {
      std::ifstream file(argv[++i]);
      auto messages = nlohmann::json::parse(file, nullptr, false);
      if (!file.is_open() || messages.is_discarded() || !messages.is_array()) {
        std::fprintf(stderr, "pelto-service: --messages %s must hold a JSON list\n", argv[i]);
        return std::nullopt;
      }
      options.defaultMessages = std::move(messages);
    } else {
      std::fprintf(stderr, "pelto-service: unknown or incomplete argument '%s'\n", arg.c_str());
      printUsage(stderr);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) return 2;

  // A dropped or truncated connection makes later writes fail; that must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  // Block the stop signals before any thread exists, so only the sigwait thread receives them
  // and the server is stopped from an ordinary thread, never from a signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ServiceState state(options->defaultMessages);
  httplib::Server server;
  server.set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which would let a second service bind the same
  // port and silently take half of the traffic; an explicit --port must fail when it is taken.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(options->maxBody);
  BusyConnections busy;
  busy.install(server);
  // Both APIs outlive the server: their handlers refer to them.
  AdminApi admin(state);
  admin.install(server);
  MobileApi mobile(state, options->filesDirectory, options->verbose);
  mobile.install(server);

  const int port = options->port == 0
                       ? server.bind_to_any_port(HOST)
                       : (server.bind_to_port(HOST, options->port) ? options->port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "pelto-service: cannot listen on %s:%d\n", HOST, options->port);
    return 1;
  }

  std::atomic<bool> signalled{false};
  std::atomic<bool> listenReturned{false};
  std::thread signalThread([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (listenReturned) return;
    signalled = true;
    state.stop();
    // stop() is a no-op until listen has started; repeat until listen has returned.
    while (!listenReturned) {
      server.stop();
      // Clients keep idle connections open; their workers would wait out the keep-alive time-out.
      shutDownAcceptedConnections(port, busy.peerPorts());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::printf("http://%s:%d%s\n", HOST, port, MobileApi::BASE_PATH);
  std::fflush(stdout);

  const bool listened = server.listen_after_bind();
  listenReturned = true;
  if (!signalled) pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  state.stop();
  if (signalled) return 0;
  std::fprintf(stderr, "pelto-service: server stopped unexpectedly (%s)\n",
               listened ? "no signal" : "listen failed");
  return 1;
}
