// SPDX-License-Identifier: MIT
// Prints how many threads the process has at the points a host cares about. Usage:
//   pelto_tool_thread_count <data-dir> <base-url> [<commands> [<idle-seconds>]]
// Configures the library against <base-url>, then sends one registration and waits for it, then
// sends <commands> more (20 by default) in a row and waits for them, then, when <idle-seconds>
// is given, counts again after that long without work (what an idle host keeps). The count is the number of
// entries of /proc/self/task: the main thread included. "peak" is the highest count seen while the
// commands were being issued and waited for.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "pelto/ConsoleLogger.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "tools/ToolArguments.hpp"

using pelto::test::parseWhole;

namespace {

long threadCount() {
  long count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

// The threads by name, e.g. "pelto-io, pelto-worker x2": which part of the library owns them.
std::string threadNames() {
  std::map<std::string, int> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  std::string out;
  for (const auto& [name, count] : names) {
    if (!out.empty()) out += ", ";
    out += name + (count > 1 ? " x" + std::to_string(count) : "");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long commands = 20;
  long idleSeconds = -1;
  if (argc < 3 || argc > 5 || (argc >= 4 && (!parseWhole(argv[3], commands) || commands < 0 || commands > 1000)) ||
      (argc == 5 && (!parseWhole(argv[4], idleSeconds) || idleSeconds < 0 || idleSeconds > 600))) {
    std::fprintf(stderr, "usage: %s <data-dir> <base-url> [<commands> [<idle-seconds>]]\n", argv[0]);
    return 1;
  }
  using namespace std::chrono_literals;
  std::printf("start: %ld\n", threadCount());
  pelto::platform::ApplicationDirectories::setDataDirectory(argv[1]);
  pelto::Pelto::configure("app", {}, pelto::PeltoStorageEnum::KEYCHAIN, std::nullopt,
                          std::make_shared<pelto::ConsoleLogger>(pelto::ConsoleLogger::Level::error),
                          std::string(argv[2]));
  auto pelto = pelto::Pelto::shared();
  std::printf("after configure: %ld (%s)\n", threadCount(), threadNames().c_str());

  pelto->registerDevice();
  const bool firstDone = pelto->flush(60s);
  std::printf("after the first command: %ld (%s)%s\n", threadCount(), threadNames().c_str(),
              firstDone ? "" : " (not finished)");

  long peak = 0;
  for (long n = 0; n < commands; ++n) {
    pelto->registerDevice();
    peak = std::max(peak, threadCount());
  }
  // Sampled while the commands drain, a bounded number of times.
  bool loadDone = false;
  for (int look = 0; look < 600 && !loadDone; ++look) {
    peak = std::max(peak, threadCount());
    loadDone = pelto->flush(100ms);
  }
  std::printf("after %ld more commands: %ld (peak %ld; %s)%s\n", commands, threadCount(), peak,
              threadNames().c_str(), loadDone ? "" : " (not finished)");
  if (idleSeconds >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    std::printf("after %ld s idle: %ld (%s)\n", idleSeconds, threadCount(), threadNames().c_str());
  }
  return loadDone && firstDone ? 0 : 2;
}
