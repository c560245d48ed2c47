// SPDX-License-Identifier: MIT
// A host that ends while the library still has work in flight. Usage:
//   pelto_tool_exiting_host <data-dir> <base-url> <global-destructor-ms> <wait-before-return-ms>
//                           [<configurations> [return|exit|shutdown-exit]]
// Configures the library (keychain storage) against <base-url> and asks it to register the
// device, <configurations> times (1 by default; each configuration replaces the instance before,
// whose registration is still running), waits <wait-before-return-ms> and ends with status 0:
// returning from main (the default), calling exit(0), or shutting the library down and then
// calling exit(0). A global object of the host takes
// <global-destructor-ms> to be destroyed (like a log flush or joining a worker of its own), so
// the library's threads go on running while the process tears itself down.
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

struct SlowGlobal {
  ~SlowGlobal() { std::this_thread::sleep_for(std::chrono::milliseconds(gDestructorMilliseconds)); }
};

// Built before main, so destroyed after every static object the library builds once running.
SlowGlobal gSlowGlobal;

}  // namespace

int main(int argc, char** argv) {
  long wait = 0;
  long configurations = 1;
  const std::string_view ending = argc == 7 ? argv[6] : "return";
  if ((argc < 5 || argc > 7) || !parseWhole(argv[3], gDestructorMilliseconds) || !parseWhole(argv[4], wait) ||
      (argc >= 6 && (!parseWhole(argv[5], configurations) || configurations < 1 || configurations > 50)) ||
      (ending != "return" && ending != "exit" && ending != "shutdown-exit")) {
    std::fprintf(stderr,
                 "usage: %s <data-dir> <base-url> <global-destructor-ms> <wait-ms> [<configurations> "
                 "[return|exit|shutdown-exit]]\n",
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
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  if (ending == "shutdown-exit" && !pelto::Pelto::shutdown(std::chrono::seconds(10))) {
    std::fprintf(stderr, "the library did not shut down\n");
    std::exit(2);
  }
  if (ending != "return") std::exit(0);
  return 0;
}
