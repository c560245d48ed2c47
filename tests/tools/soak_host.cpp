// SPDX-License-Identifier: MIT
// A host that works the library without pause, for the soak run (tests/soak). Usage:
//   pelto_tool_soak_host <data-dir> <base-url> churn|drain|long <seconds> <seed>
// Configures the library (keychain storage, launches tracked) against <base-url>.
//   churn: posts activations and, now and then, a command (register, update, unregister, push
//          registration, inbox), for at most <seconds>; after each activation prints
//          "stored <uuid>" for every event it now finds in the store that it has not printed yet.
//          Meant to be SIGKILLed at any moment.
//   drain: registers, then activates and waits until the store holds no event (at most
//          <seconds>), printing "stored <uuid>" likewise; exits 0 when the store is empty, 1 if not.
//   long:  as churn for <seconds>, about ten activations a second, a command only while fewer
//          than ten operations wait on the facade's queue, printing every 10 s
//          "rss <kB> queued <operations on the facade's queue> stored <events in the store>"
//          instead of the events.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "facade/PeltoInternals.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoOptions.hpp"
#include "platform/OperationQueue.hpp"
#include "store/PersistentEventStorage.hpp"
#include "tools/ToolArguments.hpp"

using pelto::test::parseWhole;
using Clock = std::chrono::steady_clock;

namespace {

long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Prints the stored events not printed before; the driver counts each as one the host saw stored.
void printNewlyStored(pelto::Pelto& pelto, std::set<std::string>& printed) {
  for (const auto& event : pelto::PeltoInternals::eventStorage(pelto)->storedEvents()) {
    if (printed.insert(event.uuid()).second) std::printf("stored %s\n", event.uuid().c_str());
  }
  std::fflush(stdout);
}

std::size_t queued(const pelto::Pelto& pelto) {
  const auto queue = pelto::PeltoInternals::queue(pelto);
  return queue ? queue->operationCount() : 0;
}

constexpr std::size_t kMaxQueuedInLongRun = 10;

// The resident size, with what the facade's queue and the event queue hold.
void report(const pelto::Pelto& pelto) {
  std::printf("rss %ld queued %zu stored %zu\n", residentKilobytes(), queued(pelto),
              pelto::PeltoInternals::eventStorage(pelto)->storedEvents().size());
  std::fflush(stdout);
}

void someCommand(pelto::Pelto& pelto, std::mt19937& random) {
  switch (random() % 6) {
    case 0: pelto.registerDevice(); break;
    case 1: pelto.updateDevice(60.17, 24.94); break;
    case 2: pelto.unregisterDevice(); break;
    case 3: pelto.registerPush(); break;
    case 4: pelto.getInboxMessages(); break;
    default: pelto.unregisterPush(); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 0;
  unsigned long seed = 0;
  const std::string_view mode = argc == 6 ? argv[3] : "";
  if (argc != 6 || (mode != "churn" && mode != "drain" && mode != "long") || !parseWhole(argv[4], seconds) ||
      seconds < 1 || !parseWhole(argv[5], seed)) {
    std::fprintf(stderr, "usage: %s <data-dir> <base-url> churn|drain|long <seconds> <seed>\n", argv[0]);
    return 2;
  }
  pelto::PeltoOptions options;
  options.appId = "soak";
  options.trackedEventTypes = {pelto::TrackedEventType::launch};
  options.apiUrl = argv[2];
  options.dataDirectory = argv[1];
  options.consoleLogLevel = pelto::PeltoOptions::ConsoleLogLevel::off;
  if (const auto refusal = pelto::Pelto::configure(options)) {
    std::fprintf(stderr, "configuration refused: %s\n", refusal->c_str());
    return 2;
  }
  auto pelto = pelto::Pelto::shared();
  pelto->setPushToken("50A4");
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  std::set<std::string> printed;
  const auto end = Clock::now() + std::chrono::seconds(seconds);

  if (mode == "drain") {
    pelto->registerDevice();
    for (int round = 0; round < 1000 && Clock::now() < end; ++round) {
      pelto->applicationDidBecomeActive();  // sends the oldest batch; more follow while accepted
      printNewlyStored(*pelto, printed);
      pelto->flush(std::chrono::seconds(10));
      if (pelto::PeltoInternals::eventStorage(*pelto)->storedEvents().empty()) return 0;
    }
    return 1;
  }

  auto nextReport = Clock::now();
  for (long n = 0; n < 10'000'000 && Clock::now() < end; ++n) {
    pelto->applicationDidBecomeActive();
    // The long run measures what the library keeps, so its host, like a real one, does not
    // issue commands faster than a faulty service answers them: that would only grow the queue
    // of unsent work without bound, which the RSS would show and which is no leak. Activations
    // go on regardless.
    if (random() % 4 == 0 && (mode != "long" || queued(*pelto) < kMaxQueuedInLongRun)) {
      someCommand(*pelto, random);
    }
    if (mode == "churn") {
      printNewlyStored(*pelto, printed);
    } else if (Clock::now() >= nextReport) {
      report(*pelto);
      nextReport += std::chrono::seconds(10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(mode == "long" ? 50 + random() % 100 : random() % 10));
  }
  pelto->flush(std::chrono::seconds(30));
  if (mode == "long") report(*pelto);
  return 0;
}
