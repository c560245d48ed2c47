// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelto::test {

/// A helper process started by a test (see tests/tools/), with its standard output readable
/// line by line. Killed and reaped on destruction if still running. Move-only.
class ChildProcess {
 public:
  /// Starts `program` with `arguments`; no value when it cannot be started.
  static std::optional<ChildProcess> start(const std::string& program,
                                           const std::vector<std::string>& arguments);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  /// The next line of output without its newline; no value at end of output or when nothing
  /// arrives within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  /// SIGKILL, then reap.
  void kill();
  /// Waits for the exit and gives the wait status.
  int wait();
  /// The same, bounded: no value when the child is still running after `timeout` (the caller
  /// may then `kill` it).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  /// Full path of a tool built from tests/tools/<name>.cpp.
  static std::string toolPath(const std::string& name);

 private:
  ChildProcess(pid_t pid, int output) : pid_(pid), output_(output) {}

  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace pelto::test
