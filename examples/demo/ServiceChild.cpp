// SPDX-License-Identifier: MIT
#include "ServiceChild.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, clamped at zero so poll never gets a negative (infinite)
// wait; once the deadline has passed, poll returns at once and the read loop ends.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ServiceChild::ServiceChild(const std::string& binary, std::vector<std::string> arguments,
                           std::chrono::milliseconds timeout) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program; dup2 in the child gives stdout a
  // copy without the flag, so the service can still write its first line there.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The child runs as binary, "--port", "0", then the caller's arguments; `argv` points into these
  // strings, so `arguments` must not change before execv.
  arguments.insert(arguments.begin(), {binary, "--port", "0"});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid_ == 0) {
    // Child: only async-signal-safe calls until exec.
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(binary.c_str(), argv.data());
    // Reached only when execv fails; _exit skips atexit handlers and stdio flushes copied from the
    // parent, and the closed pipe makes the parent's read end without a URL.
    _exit(127);
  }
  ::close(fds[1]);

  // The first line is the base URL; anything slower than `timeout` counts as a failed start.
  const auto deadline = Clock::now() + timeout;
  std::string line;
  char c = 0;
  // One byte per read until newline, end of file, error, the deadline or 512 bytes; each poll
  // waits only for the time left, so the whole read is bounded by `timeout`.
  while (line.size() < 512) {
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, remainingMs(deadline));
    if (ready <= 0) break;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  ::close(fds[0]);
  if (line.rfind("http://", 0) == 0) {
    baseURL_ = line;
  } else {
    error_ = "pelto-service did not start (" + binary + ")";
    stop();
  }
}

ServiceChild::~ServiceChild() { stop(); }

// Setting pid_ to -1 on every path makes later calls, such as the destructor's after an explicit
// stop, return nothing without signalling; a child ended by SIGTERM (15) gives 128 + 15 = 143.
std::optional<int> ServiceChild::stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  std::optional<int> result;
  while (true) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 || Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    // A child's exit cannot be waited for with a time-out portably; poll briefly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return result;
}

}  // namespace demo
