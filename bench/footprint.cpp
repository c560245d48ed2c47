// SPDX-License-Identifier: MIT
// What the library costs a host that links it, seen from outside: a host built from the
// installed headers alone (include/pelto/), as an application would be.
//   - `configure` wall time on a first launch (fresh data directory: the stores are created and
//     the first-run rule is written durably) and on a later launch (a new process, same directory);
//   - resident memory over the bare process after `configure`, and after 10 000 commands;
//   - threads (entries of /proc/self/task, main included) after `configure` and after the commands.
// The commands (device update, unregistration, push registration and withdrawal, inbox) all
// fail their precondition (no device is registered): each goes through the facade, the operation
// queue and the delegate, and nothing reaches the network, so the figures are the library's own.
// Usage: bench_footprint [--json=<file>]        (or --later-launch <dir>, used by itself)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>

#include "pelto/Pelto.hpp"
#include "pelto/PeltoAPIDelegate.hpp"
#include "pelto/PeltoOptions.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kCommands = 10000;
constexpr long kWarmUpCommands = 1000;  // RSS is compared from here on: "flat" means no growth
constexpr auto kDrainLimit = std::chrono::seconds(60);

long threadCount() {
  long count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class CountingDelegate final : public pelto::PeltoAPIDelegate {
 public:
  void didUnregisterDevice(const std::optional<std::error_code>&) override { ++answers; }
  void didRegisterPush(const std::optional<std::error_code>&) override { ++answers; }
  void didUnregisterPush(const std::optional<std::error_code>&) override { ++answers; }
  void didUpdateDeviceLocation(const std::optional<std::error_code>&) override { ++answers; }
  void didGetInboxMessages(const std::shared_ptr<pelto::MessageCollection>&,
                           const std::optional<std::error_code>&) override {
    ++answers;
  }
  std::atomic<long> answers{0};
};

pelto::PeltoOptions optionsFor(const std::filesystem::path& directory) {
  pelto::PeltoOptions options;
  options.appId = "footprint";
  options.consoleLogLevel = pelto::PeltoOptions::ConsoleLogLevel::off;
  options.apiUrl = "http://127.0.0.1:9/mobile_apps";  // never reached: every command stops earlier
  options.dataDirectory = directory;
  return options;
}

// Wall time of one `configure`, in milliseconds; negative when it was refused.
double timedConfigure(const std::filesystem::path& directory) {
  const auto options = optionsFor(directory);
  const auto start = Clock::now();
  const auto refused = pelto::Pelto::configure(options);
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  if (refused) {
    std::fprintf(stderr, "configure refused: %s\n", refused->c_str());
    return -1.0;
  }
  return took.count();
}

void issueCommand(pelto::Pelto& pelto, long n) {
  switch (n % 5) {
    case 0: pelto.updateDevice(60.17, 24.94); break;
    case 1: pelto.unregisterDevice(); break;
    case 2: pelto.registerPush(); break;
    case 3: pelto.unregisterPush(); break;
    default: pelto.getInboxMessages(); break;
  }
}

// Sends commands [from, to) and waits for them all to be answered.
bool runCommands(pelto::Pelto& pelto, const CountingDelegate& delegate, long from, long to) {
  for (long n = from; n < to; ++n) issueCommand(pelto, n);
  const auto deadline = Clock::now() + kDrainLimit;
  while (Clock::now() < deadline) {
    if (pelto.flush(std::chrono::milliseconds(100)) && delegate.answers.load() >= to) return true;
  }
  return false;
}

// A later launch is a new process: the library's stores and threads start cold again.
double laterLaunchConfigureMs(const std::filesystem::path& directory) {
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --later-launch '" + directory.string() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1.0;
  double ms = -1.0;
  if (std::fscanf(child, "%lf", &ms) != 1) ms = -1.0;
  return ::pclose(child) == 0 ? ms : -1.0;
}

struct Figures {
  double bareMB = 0;
  double configureMs = 0;
  double laterConfigureMs = 0;
  double afterConfigureMB = 0;
  double afterWarmUpMB = 0;
  double afterCommandsMB = 0;
  long threadsAfterConfigure = 0;
  long threadsAfterCommands = 0;
  double drainMs = 0;
  bool drained = false;
};

void writeJSON(const Figures& f, const std::string& path) {
  std::ofstream out(path);
  out << "{\n"
      << "  \"commands\": " << kCommands << ",\n"
      << "  \"configure_ms\": " << f.configureMs << ",\n"
      << "  \"configure_later_launch_ms\": " << f.laterConfigureMs << ",\n"
      << "  \"bare_rss_mb\": " << f.bareMB << ",\n"
      << "  \"rss_after_configure_mb\": " << f.afterConfigureMB - f.bareMB << ",\n"
      << "  \"rss_after_warm_up_mb\": " << f.afterWarmUpMB - f.bareMB << ",\n"
      << "  \"rss_after_commands_mb\": " << f.afterCommandsMB - f.bareMB << ",\n"
      << "  \"threads_after_configure\": " << f.threadsAfterConfigure << ",\n"
      << "  \"threads_after_commands\": " << f.threadsAfterCommands << ",\n"
      << "  \"commands_drain_ms\": " << f.drainMs << ",\n"
      << "  \"drained\": " << (f.drained ? "true" : "false") << "\n"
      << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--later-launch") {
    const double ms = timedConfigure(argv[2]);
    std::printf("%.3f\n", ms);
    pelto::Pelto::shutdown();
    return ms < 0 ? 1 : 0;
  }
  std::optional<std::string> jsonPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--json=", 0) == 0) {
      jsonPath = arg.substr(7);
    } else {
      std::fprintf(stderr, "usage: %s [--json=<file>]\n", argv[0]);
      return 1;
    }
  }
  const auto directory = std::filesystem::temp_directory_path() /
                         ("pelto-footprint-" + std::to_string(std::random_device{}()));

  Figures f;
  f.bareMB = residentMB();
  f.configureMs = timedConfigure(directory);
  if (f.configureMs < 0) return 1;
  f.afterConfigureMB = residentMB();
  f.threadsAfterConfigure = threadCount();

  auto pelto = pelto::Pelto::shared();
  auto delegate = std::make_shared<CountingDelegate>();
  pelto->setDelegate(delegate);
  const auto start = Clock::now();
  f.drained = runCommands(*pelto, *delegate, 0, kWarmUpCommands);
  f.afterWarmUpMB = residentMB();
  f.drained = f.drained && runCommands(*pelto, *delegate, kWarmUpCommands, kCommands);
  f.drainMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  f.afterCommandsMB = residentMB();
  f.threadsAfterCommands = threadCount();

  pelto.reset();
  pelto::Pelto::shutdown();
  f.laterConfigureMs = laterLaunchConfigureMs(directory);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);

  std::printf("configure, first launch        %8.3f ms\n", f.configureMs);
  std::printf("configure, later launch        %8.3f ms\n", f.laterConfigureMs);
  std::printf("bare process RSS               %8.2f MB\n", f.bareMB);
  std::printf("RSS over bare, after configure %8.2f MB\n", f.afterConfigureMB - f.bareMB);
  std::printf("  after %5ld commands         %8.2f MB\n", kWarmUpCommands, f.afterWarmUpMB - f.bareMB);
  std::printf("  after %5ld commands         %8.2f MB\n", kCommands, f.afterCommandsMB - f.bareMB);
  std::printf("threads after configure        %8ld\n", f.threadsAfterConfigure);
  std::printf("threads after commands         %8ld\n", f.threadsAfterCommands);
  std::printf("%ld commands sent and answered  %8.1f ms%s\n", kCommands, f.drainMs,
              f.drained ? "" : " (NOT all answered)");
  if (jsonPath) writeJSON(f, *jsonPath);
  return f.drained && f.laterConfigureMs >= 0 ? 0 : 2;
}
