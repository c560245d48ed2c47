// SPDX-License-Identifier: MIT
// Tracks events through a PersistentEventStorage in a loop so that a test may kill it at any
// moment and know what the store must hold. Usage:
//   pelto_tool_event_tracker <data-dir> <keychain|defaults> <tag> <count>
// Prints "P <uuid>" once the tracking call that persisted the event has returned. When the tool
// confirms a batch (every fourth call) it prints "B <uuid>" for each event of the batch before
// the removal starts and "R <uuid>" for each once the removal has returned.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "store/LocalStorageType.hpp"
#include "store/PersistentEventStorage.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"

namespace {

// Unbuffered: a line is on the pipe before the next write starts.
void report(std::string_view kind, const std::string& uuid) {
  const std::string line = std::string(kind) + " " + uuid + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  long count = 0;
  if (argc != 5 || std::from_chars(argv[4], argv[4] + std::string_view(argv[4]).size(), count).ec !=
                       std::errc()) {
    std::fprintf(stderr, "usage: %s <data-dir> <keychain|defaults> <tag> <count>\n", argv[0]);
    return 1;
  }
  const std::string_view backend = argv[2];
  if (backend != "keychain" && backend != "defaults") return 1;
  pelto::platform::ApplicationDirectories::setDataDirectory(argv[1]);
  auto storage =
      pelto::makeLocalStorage(backend == "keychain" ? pelto::PeltoStorageEnum::KEYCHAIN
                                                    : pelto::PeltoStorageEnum::USERDEFAULTS);
  pelto::PersistentEventStorage queue(storage);
  for (long n = 0; n < count; ++n) {
    const auto type =
        n % 3 == 0 ? pelto::TrackedEventType::clickthru : pelto::TrackedEventType::launch;
    pelto::Event event(type, {{"tag", argv[3]}, {"n", n}});
    queue.tracking({event}, [n](std::vector<pelto::Event> batch,
                                pelto::PersistentEventStorage::Completion done) {
      if (n % 4 != 3) return;  // unconfirmed: stays queued
      for (const auto& sent : batch) report("B", sent.uuid());
      done(pelto::PeltoResult<pelto::NoResult>::success({}));
      for (const auto& sent : batch) report("R", sent.uuid());
    });
    report("P", event.uuid());
  }
  // Whatever a busy store made wait in memory is written before the process ends.
  return queue.flush() ? 0 : 4;
}
