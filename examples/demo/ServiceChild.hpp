// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace demo {

/// A pelto-service child process on a free loopback port. The destructor stops it (SIGTERM,
/// then SIGKILL after a bounded wait), so no child outlives the demo.
class ServiceChild {
 public:
  /// Starts `binary` with `arguments` plus "--port 0" and reads the base URL from its first
  /// line of output, waiting at most `timeout`. Check `started()` and `error()`.
  ServiceChild(const std::string& binary, std::vector<std::string> arguments,
               std::chrono::milliseconds timeout);
  ~ServiceChild();
  ServiceChild(const ServiceChild&) = delete;
  ServiceChild& operator=(const ServiceChild&) = delete;

  bool started() const { return !baseURL_.empty(); }
  const std::string& error() const { return error_; }
  /// "http://127.0.0.1:<port>/mobile_apps".
  const std::string& baseURL() const { return baseURL_; }

  /// SIGTERM and a bounded wait; gives the exit status (128 + signal when killed), or nothing
  /// when it had to be killed.
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  std::string baseURL_;
  std::string error_;
};

}  // namespace demo
