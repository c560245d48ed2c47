// SPDX-License-Identifier: MIT
#include "ServiceProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Passed to posix_spawn so the service inherits this process's environment as it is at spawn time.
extern char** environ;

namespace pelto::test {

using nlohmann::json;

namespace {

constexpr const char* HOST = "127.0.0.1";

/// Reads one line from `fd` until `deadline`; gives nothing on end of file, error or time-out.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  // Reads one byte per call so nothing after the newline is taken from the pipe; a line that
  // reaches 4096 characters without a newline gives nothing.
  std::string line;
  while (line.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left truncates to zero and ends the wait.
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll or read leads to a retry with the time then remaining.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

/// The port of "http://127.0.0.1:<port>/mobile_apps", or 0.
int portFromBaseURL(const std::string& line) {
  const std::string prefix = std::string("http://") + HOST + ":";
  if (line.compare(0, prefix.size(), prefix) != 0) return 0;
  int port = 0;
  for (std::size_t i = prefix.size(); i < line.size() && line[i] != '/'; ++i) {
    // Checking the running value before each multiply keeps a long run of digits from growing past
    // int range.
    if (line[i] < '0' || line[i] > '9' || port > 65535) return 0;
    port = port * 10 + (line[i] - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

ServiceProcess::ServiceProcess() : ServiceProcess(Options{}) {}

// Start failures are not thrown; they leave a message in startError_.
ServiceProcess::ServiceProcess(Options options) { start(options); }

ServiceProcess::~ServiceProcess() {
  // Only a started child that has not been reaped is stopped, with SIGKILL if SIGTERM has not
  // ended it within five seconds.
  if (pid_ > 0 && !exitStatus_) terminate(std::chrono::seconds(5));
}

std::string ServiceProcess::binaryPath() { return PELTO_BINARY_DIR "/service/pelto-service"; }

void ServiceProcess::start(const Options& options) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the write end that is duplicated onto
  // its standard output.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const std::string binary = binaryPath();
  std::vector<std::string> args{binary};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawn reports its failure in the return value, not in errno.
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    startError_ = "cannot start " + binary + ": " + std::strerror(rc);
    return;
  }
  const auto line = readLine(fds[0], std::chrono::steady_clock::now() + options.startTimeout);
  ::close(fds[0]);
  // Only the first line is read, and port 0 marks a failed start.
  port_ = line ? portFromBaseURL(*line) : 0;
  if (port_ == 0) {
    startError_ = line ? "unexpected first line: '" + *line + "'"
                       : std::string("no base URL on standard output before exit or time-out");
  }
}

std::string ServiceProcess::rootURL() const {
  return std::string("http://") + HOST + ":" + std::to_string(port_);
}

std::string ServiceProcess::baseURL() const { return rootURL() + "/mobile_apps"; }

httplib::Client ServiceProcess::client(std::chrono::milliseconds readTimeout) const {
  // Each call makes a new client; only the read time-out varies, while connect and write are fixed
  // at five seconds.
  httplib::Client cli(HOST, port_);
  cli.set_connection_timeout(std::chrono::seconds(5));
  cli.set_read_timeout(readTimeout);
  cli.set_write_timeout(std::chrono::seconds(5));
  return cli;
}

void ServiceProcess::reap(int status) {
  // A normal exit keeps its code, and death by a signal maps to 128 plus the signal number, so
  // SIGTERM gives 143.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServiceProcess::sendSignal(int signal) {
  // A reaped pid is never signalled, because the number may by then belong to another process.
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, signal);
}

// True once the request log holds at least count entries; a log that cannot be fetched counts as
// not yet, and the deadline is checked after each fetch.
bool ServiceProcess::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto log = requests();
    if (log && log->size() >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The admin interface has no notification; poll it in short steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A child already reaped answers at once with its stored status.
  if (pid_ <= 0 || exitStatus_) return exitStatus_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reap(status);
      return exitStatus_;
    }
    // A waitpid error other than an interrupted call gives up at once without a status.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // waitpid has no time-out; poll the exit in short steps up to the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<int> ServiceProcess::terminate(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  // SIGTERM comes first. A child still running at the time-out is killed and reaped with a
  // blocking wait, and the result is then nothing even though the status is stored.
  sendSignal(SIGTERM);
  auto status = waitForExit(timeout);
  if (!status && !exitStatus_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reap(raw);
    return std::nullopt;
  }
  return status;
}

std::optional<json> ServiceProcess::adminGet(const std::string& path) {
  auto cli = client();
  const auto res = cli.Get(path.c_str());
  if (!res || res->status / 100 != 2) return std::nullopt;
  // Parsing without exceptions turns a non-JSON body into a discarded value, so transport errors,
  // non-2xx statuses and bad bodies all give nothing.
  auto parsed = json::parse(res->body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<json> ServiceProcess::adminSend(const std::string& method, const std::string& path,
                                              const json& body) {
  auto cli = client();
  // A null body is sent as empty text, and any method other than "PUT" is sent as a POST.
  const std::string text = body.is_null() ? std::string() : body.dump();
  const auto res = method == "PUT" ? cli.Put(path.c_str(), text, "application/json")
                                   : cli.Post(path.c_str(), text, "application/json");
  if (!res || res->status / 100 != 2) return std::nullopt;
  auto parsed = json::parse(res->body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::uint64_t> ServiceProcess::addFault(const json& fault) {
  const auto answer = adminSend("POST", "/_admin/faults", fault);
  if (!answer || !answer->contains("id")) return std::nullopt;
  // get throws if the id is present but is not a number.
  return (*answer)["id"].get<std::uint64_t>();
}

bool ServiceProcess::clearFaults() {
  auto cli = client();
  // Unlike the other admin calls, only status 200 counts as success here.
  const auto res = cli.Delete("/_admin/faults");
  return res && res->status == 200;
}

bool ServiceProcess::expireToken(const std::string& deviceId, bool revoke) {
  return adminSend("POST", "/_admin/devices/" + deviceId + "/expire_token",
                   json{{"revoke", revoke}})
      .has_value();
}

bool ServiceProcess::seedMessages(const std::string& deviceId, const json& messages, bool append) {
  // Appending posts the messages; otherwise they are sent with PUT.
  return adminSend(append ? "POST" : "PUT", "/_admin/devices/" + deviceId + "/messages", messages)
      .has_value();
}

// nullptr makes a null JSON body, which adminSend sends as empty text.
bool ServiceProcess::reset() { return adminSend("POST", "/_admin/reset", nullptr).has_value(); }

json ServiceProcess::sampleDeviceJson() {
  return json{{"device",
               {{"os", "iOS"},
                {"os_version", "17.2"},
                {"sdk_version", "1.0.8"},
                {"app_version", "2.1"},
                {"hardware_make", "Apple"},
                {"hardware_model", "x86_64"},
                {"advertising_id", nullptr},
                {"locale", "en_US"},
                {"timezone", "Europe/Paris"},
                {"location", nullptr}}}};
}

json ServiceProcess::sampleMessageJson(const std::string& uid) {
  return json{{"message_uid", uid},
              {"title", "Title " + uid},
              {"subtitle", "Subtitle"},
              {"detail", "Detail"},
              {"read_status", 0},
              {"images",
               {{"icon", "https://example.invalid/icon.png"},
                {"main", "https://example.invalid/main.png"}}},
              {"extra_data", json::object()}};
}

std::optional<ServiceProcess::Credential> ServiceProcess::registerDevice(const std::string& appId) {
  auto cli = client();
  const auto res = cli.Post(("/mobile_apps/" + appId + "/devices").c_str(),
                            sampleDeviceJson().dump(), "application/json");
  if (!res || res->status / 100 != 2) return std::nullopt;
  const auto body = json::parse(res->body, nullptr, false);
  // The answer must carry a device object with pelto_device_id and an auth_token; get still throws
  // if either one is not a string.
  if (!body.is_object() || !body.contains("device") || !body["device"].is_object() ||
      !body["device"].contains("pelto_device_id") || !body.contains("auth_token")) {
    return std::nullopt;
  }
  return Credential{body["device"]["pelto_device_id"].get<std::string>(),
                    body["auth_token"].get<std::string>()};
}

httplib::Headers ServiceProcess::authorization(const std::string& token) {
  return httplib::Headers{{"Authorization", "MobileAppToken " + token}};
}

std::vector<std::string> ServiceProcess::requestLines() {
  std::vector<std::string> lines;
  // A missing log gives an empty list. Each entry becomes "METHOD path status", such as "POST
  // /mobile_apps/app/devices 201", and at throws if a member is missing.
  for (const auto& request : requests().value_or(nlohmann::json::array())) {
    lines.push_back(request.at("method").get<std::string>() + " " + request.at("path").get<std::string>() + " " +
                    std::to_string(request.at("status").get<int>()));
  }
  return lines;
}

}  // namespace pelto::test
