// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pelto::test {

/// A pelto-service child process on 127.0.0.1 for integration and end-to-end tests.
///
/// The constructor spawns the binary, reads the base URL from the first line of its standard
/// output (bounded by `startTimeout`) and keeps the port. The destructor stops the process with
/// SIGTERM and, should it not exit within a few seconds, SIGKILL; it never leaves a child behind.
/// Not thread-safe: one test thread drives it.
class ServiceProcess {
 public:
  struct Options {
    std::vector<std::string>
        arguments;  ///< extra command-line arguments (--files, --messages, ...)
    std::chrono::milliseconds startTimeout{15000};
  };

  /// A registered device's credential, as the registration answer carries it.
  struct Credential {
    std::string deviceId;
    std::string authToken;
  };

  ServiceProcess();
  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  /// Where the binary is expected in the build tree.
  static std::string binaryPath();

  /// True once the child printed its base URL; otherwise `startError()` says why.
  bool started() const { return port_ > 0; }
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  /// "http://127.0.0.1:<port>/mobile_apps": the base address the library is configured with.
  std::string baseURL() const;
  /// "http://127.0.0.1:<port>".
  std::string rootURL() const;
  /// A client for this service with bounded connect/read/write time-outs.
  httplib::Client client(std::chrono::milliseconds readTimeout = std::chrono::seconds(10)) const;

  /// Sends `signal` to the child (no-op after it has exited).
  void sendSignal(int signal);
  /// Waits up to `timeout` for the child to exit; gives its exit code, or 128 + signal number
  /// when a signal ended it, or nothing when it is still running.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  /// SIGTERM, then `waitForExit(timeout)`; kills the child when it does not exit in time.
  std::optional<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // ---- admin interface (see docs/service.md); failures give nothing or false ----
  std::optional<nlohmann::json> adminGet(const std::string& path);
  /// POST or PUT (`method`) to an admin path; gives the answer's JSON on a 2xx status.
  std::optional<nlohmann::json> adminSend(const std::string& method, const std::string& path,
                                          const nlohmann::json& body);
  std::optional<nlohmann::json> state() { return adminGet("/_admin/state"); }
  std::optional<nlohmann::json> requests() { return adminGet("/_admin/requests"); }
  /// "METHOD path status" of every request recorded, in order (none when the log cannot be read).
  std::vector<std::string> requestLines();
  /// Waits (polling, bounded by `timeout`) until the service has recorded at least `count`
  /// requests, which it does as soon as one arrives, before any injected delay.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<nlohmann::json> events() { return adminGet("/_admin/events"); }
  std::optional<nlohmann::json> device(const std::string& deviceId) {
    return adminGet("/_admin/devices/" + deviceId);
  }
  /// Arms a fault (fields as in docs/service.md); gives its id.
  std::optional<std::uint64_t> addFault(const nlohmann::json& fault);
  bool clearFaults();
  bool expireToken(const std::string& deviceId, bool revoke = false);
  /// Replaces (or, with `append`, extends) a device's inbox with a JSON list of messages.
  bool seedMessages(const std::string& deviceId, const nlohmann::json& messages,
                    bool append = false);
  bool reset();

  // ---- device-side conveniences ----
  /// A complete device description as the library sends it at registration.
  static nlohmann::json sampleDeviceJson();
  /// One inbox message object that the library's message model accepts.
  static nlohmann::json sampleMessageJson(const std::string& uid);
  /// Registers a device for `appId` directly over HTTP.
  std::optional<Credential> registerDevice(const std::string& appId = "app");
  /// "MobileAppToken <token>" as an httplib header set.
  static httplib::Headers authorization(const std::string& token);

 private:
  void start(const Options& options);
  void reap(int status);

  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<int> exitStatus_;
  std::string startError_;
};

}  // namespace pelto::test
