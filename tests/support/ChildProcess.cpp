// SPDX-License-Identifier: MIT
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace pelto::test {

std::optional<ChildProcess> ChildProcess::start(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of any exec'd program; the child's dup2 copy on standard
  // output has no such flag, so only that end survives execv.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::nullopt;
  }
  // In the child, a failed execv ends with _exit(127), so the parent still gets a process, which
  // exits with status 127.
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent's write end is closed just above, so once the child exits the pipe has no writer
  // and readLine sees end of output.
  return ChildProcess(pid, pipeFds[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), output_(other.output_), buffer_(std::move(other.buffer_)) {
  // With both set to -1, the moved-from object's destructor neither signals nor closes anything.
  other.pid_ = -1;
  other.output_ = -1;
}

ChildProcess::~ChildProcess() {
  kill();
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Lines already buffered are served before any poll, so one read bringing several lines
    // answers several calls.
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each pass, so EINTR retries keep the original deadline.
    if (output_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd descriptor{output_, POLLIN, 0};
    int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(output_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes is end of output and gives no value.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::kill() {
  // pid_ is -1 after a reap or a move, so a second kill does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int ChildProcess::wait() {
  int status = 0;
  if (pid_ <= 0) return status;
  // Only EINTR is retried; the pid is forgotten either way.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // A child already reaped gives status 0 at once.
    if (pid_ <= 0) return status;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return status;
    }
    // EINTR falls through to the deadline check; with wait(0ms) the child is checked exactly once.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::toolPath(const std::string& name) {
  // For example, toolPath("soak_host") gives the build directory followed by
  // /tests/tools/pelto_tool_soak_host.
  return std::string(PELTO_BINARY_DIR) + "/tests/tools/pelto_tool_" + name;
}

}  // namespace pelto::test
