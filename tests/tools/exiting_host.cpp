// SPDX-License-Identifier: MIT
// A host that ends while the library still has work in flight. Usage:
//   pelto_tool_exiting_host <data-dir> <base-url> <global-destructor-ms> <wait-before-return-ms>
//                           [<configurations> [<ending> [activations]]]
// Configures the library (keychain storage, launches tracked) against <base-url> and asks it to
// register the device, <configurations> times (1 by default; each configuration replaces the
// instance before, whose registration is still running). With "activations", a thread of the
// host then posts activations without pause. After <wait-before-return-ms> the host ends as
// <ending> says: "return" (the default) returns 0 from main; "exit" calls exit(EXIT_STATUS);
// "shutdown-exit" shuts the library down and then calls exit(EXIT_STATUS). A global object of
// the host takes <global-destructor-ms> to be destroyed (like a log flush or joining a worker of
// its own), so the library's threads go on running while the process tears itself down.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

long gDestructorMilliseconds = 0;

// Not 0, so that a test sees the status the host chose and not one the library made up.
constexpr int EXIT_STATUS = 3;

struct SlowGlobal {
  ~SlowGlobal() { std::this_thread::sleep_for(std::chrono::milliseconds(gDestructorMilliseconds)); }
};

// Built before main, so destroyed after every static object the library builds once running.
SlowGlobal gSlowGlobal;

}  // namespace

int main(int argc, char** argv) {
  long wait = 0;
  long configurations = 1;
  const std::string_view ending = argc >= 7 ? argv[6] : "return";
  const bool activations = argc == 8 && std::string_view(argv[7]) == "activations";
  if ((argc < 5 || argc > 8) || !parseWhole(argv[3], gDestructorMilliseconds) || !parseWhole(argv[4], wait) ||
      (argc >= 6 && (!parseWhole(argv[5], configurations) || configurations < 1 || configurations > 50)) ||
      (ending != "return" && ending != "exit" && ending != "shutdown-exit") || (argc == 8 && !activations)) {
    std::fprintf(stderr,
                 "usage: %s <data-dir> <base-url> <global-destructor-ms> <wait-ms> [<configurations> "
                 "[return|exit|shutdown-exit [activations]]]\n",
                 argv[0]);
    return 1;
  }
  pelto::platform::ApplicationDirectories::setDataDirectory(argv[1]);
  for (long n = 0; n < configurations; ++n) {
    pelto::Pelto::configure("app", {pelto::TrackedEventType::launch}, pelto::PeltoStorageEnum::KEYCHAIN,
                            std::nullopt,
                            std::make_shared<pelto::ConsoleLogger>(pelto::ConsoleLogger::Level::error),
                            std::string(argv[2]));
    pelto::Pelto::shared()->registerDevice();
  }
  if (activations) {
    // Still posting when the process ends: the exit meets an activation being handled.
    std::thread([pelto = pelto::Pelto::shared()] {
      for (int n = 0; n < 20000; ++n) pelto->applicationDidBecomeActive();
    }).detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  if (ending == "shutdown-exit" && !pelto::Pelto::shutdown(std::chrono::seconds(10))) {
    std::fprintf(stderr, "the library did not shut down\n");
    std::exit(2);
  }
  if (ending != "return") std::exit(EXIT_STATUS);
  return 0;
}
