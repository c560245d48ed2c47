// SPDX-License-Identifier: MIT
// What the library costs a host that links it, seen from outside: a host built from the
// installed headers alone (include/pelto/), as an application would be.
//   - `configure` wall and process CPU time on a first launch (fresh data directory: the stores are created and
//     the first-run rule is written durably) and on a later launch (a new process, same directory);
//   - resident memory over the bare process after `configure`, and after 10 000 commands;
//   - threads (entries of /proc/self/task, main included) after `configure` and after the commands.
// The commands (device update, unregistration, push registration and withdrawal, inbox) all
// fail their precondition (no device is registered): each goes through the facade, the operation
// queue and the delegate, and nothing reaches the network, so the figures are the library's own.
// They go in batches of 100, each answered before the next is sent.
// Usage: bench_footprint [--json=<file>]        (or --later-launch <dir>, used by itself)
#include <algorithm>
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
#include <sys/resource.h>
#include <unistd.h>

#include "pelto/Pelto.hpp"
#include "pelto/PeltoAPIDelegate.hpp"
#include "pelto/PeltoOptions.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kCommands = 10000;
constexpr long kWarmUpCommands = 1000;  // RSS is compared from here on: "flat" means no growth
constexpr long kBatch = 100;
constexpr auto kDrainLimit = std::chrono::seconds(120);  // for all the commands together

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

double processCPUms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct ConfigureCost {
  double wallMs = -1.0;  // negative: refused
  double cpuMs = -1.0;   // the whole process's: fsync waits are wall time, not CPU
};

ConfigureCost timedConfigure(const std::filesystem::path& directory) {
  const auto options = optionsFor(directory);
  const double cpuBefore = processCPUms();
  const auto start = Clock::now();
  const auto refused = pelto::Pelto::configure(options);
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  const double cpu = processCPUms() - cpuBefore;
  if (refused) {
    std::fprintf(stderr, "configure refused: %s\n", refused->c_str());
    return {};
  }
  return {took.count(), cpu};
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

// Sends commands [from, to) a batch at a time, each batch answered before the next goes, as a
// busy host would: what stays resident afterwards is what the library keeps, not a queue of
// thousands of commands waiting at once.
bool runCommands(pelto::Pelto& pelto, const CountingDelegate& delegate, long from, long to) {
  const auto deadline = Clock::now() + kDrainLimit;
  for (long batch = from; batch < to; batch += kBatch) {
    const long end = std::min(to, batch + kBatch);
    for (long n = batch; n < end; ++n) issueCommand(pelto, n);
    bool answered = false;
    while (!answered && Clock::now() < deadline) {
      answered = pelto.flush(std::chrono::milliseconds(100)) && delegate.answers.load() >= end;
    }
    if (!answered) return false;
  }
  return true;
}

// A later launch is a new process: the library's stores and threads start cold again.
ConfigureCost laterLaunchConfigure(const std::filesystem::path& directory) {
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --later-launch '" + directory.string() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return {};
  ConfigureCost cost;
  if (std::fscanf(child, "%lf %lf", &cost.wallMs, &cost.cpuMs) != 2) cost = {};
  return ::pclose(child) == 0 ? cost : ConfigureCost{};
}

struct Figures {
  double bareMB = 0;
  ConfigureCost configure;
  ConfigureCost laterConfigure;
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
      << "  \"configure_ms\": " << f.configure.wallMs << ",\n"
      << "  \"configure_cpu_ms\": " << f.configure.cpuMs << ",\n"
      << "  \"configure_later_launch_ms\": " << f.laterConfigure.wallMs << ",\n"
      << "  \"configure_later_launch_cpu_ms\": " << f.laterConfigure.cpuMs << ",\n"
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
    const auto cost = timedConfigure(argv[2]);
    std::printf("%.3f %.3f\n", cost.wallMs, cost.cpuMs);
    pelto::Pelto::shutdown();
    return cost.wallMs < 0 ? 1 : 0;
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
  f.configure = timedConfigure(directory);
  if (f.configure.wallMs < 0) return 1;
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
  f.laterConfigure = laterLaunchConfigure(directory);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);

  std::printf("configure, first launch        %8.3f ms (CPU %.3f ms)\n", f.configure.wallMs, f.configure.cpuMs);
  std::printf("configure, later launch        %8.3f ms (CPU %.3f ms)\n", f.laterConfigure.wallMs,
              f.laterConfigure.cpuMs);
  std::printf("bare process RSS               %8.2f MB\n", f.bareMB);
  std::printf("RSS over bare, after configure %8.2f MB\n", f.afterConfigureMB - f.bareMB);
  std::printf("  after %5ld commands         %8.2f MB\n", kWarmUpCommands, f.afterWarmUpMB - f.bareMB);
  std::printf("  after %5ld commands         %8.2f MB\n", kCommands, f.afterCommandsMB - f.bareMB);
  std::printf("threads after configure        %8ld\n", f.threadsAfterConfigure);
  std::printf("threads after commands         %8ld\n", f.threadsAfterCommands);
  std::printf("%ld commands sent and answered  %8.1f ms%s\n", kCommands, f.drainMs,
              f.drained ? "" : " (NOT all answered)");
  if (jsonPath) writeJSON(f, *jsonPath);
  return f.drained && f.laterConfigure.wallMs >= 0 ? 0 : 2;
}
