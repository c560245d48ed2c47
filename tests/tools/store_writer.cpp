// SPDX-License-Identifier: MIT
// Writes numbered values through a LocalStorageType in a loop and prints each number once its
// `set` has returned true, so that a test may kill it at any moment and know which writes must
// have survived. Usage:
//   pelto_tool_store_writer <data-dir> <keychain|defaults> <first-number> <count>
// Number n goes under key storeWriterKey(n) with value storeWriterValue(n) (StoreWriter.hpp).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "store/LocalStorageType.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "tools/StoreWriter.hpp"
#include "tools/ToolArguments.hpp"

using pelto::test::parseWhole;

namespace {

// Unbuffered: a number is on the pipe before the next write starts.
void report(std::int64_t n) {
  auto line = std::to_string(n) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t first = 0;
  std::int64_t count = 0;
  if (argc != 5 || !parseWhole(argv[3], first) || !parseWhole(argv[4], count)) {
    std::fprintf(stderr, "usage: %s <data-dir> <keychain|defaults> <first> <count>\n", argv[0]);
    return 1;
  }
  std::string_view backend = argv[2];
  if (backend != "keychain" && backend != "defaults") return 1;
  pelto::platform::ApplicationDirectories::setDataDirectory(argv[1]);
  auto storage = pelto::makeLocalStorage(backend == "keychain" ? pelto::PeltoStorageEnum::KEYCHAIN
                                                               : pelto::PeltoStorageEnum::USERDEFAULTS);
  for (std::int64_t n = first; n < first + count; ++n) {
    if (!storage->set(pelto::test::storeWriterValue(n), pelto::test::storeWriterKey(n))) return 2;
    report(n);
  }
  return 0;
}
