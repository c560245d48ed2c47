// SPDX-License-Identifier: MIT
// Where the time of a storage write and read goes: keyed-archive encode/decode, SQLite, fsync.
//   ./run bench keychain_storage     (or build/release/bench/bench_keychain_storage)
// Files live in a fresh folder under $TMPDIR (or /tmp); set TMPDIR to measure another disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "store/KeychainStorage.hpp"
#include "store/UserDefaultsStorage.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/SQLiteItemStore.hpp"

using pelto::LocalValue;
using pelto::platform::Data;
using pelto::platform::KeyedArchiver;
using pelto::platform::Value;

namespace {

// A fresh data directory for the whole run, removed at exit.
struct BenchDirectory {
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string passed by
  // data(); root is assigned only when the call returns non-null.
  std::filesystem::path root;
  BenchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    // The data directory is set here, before any store is opened, so stores that use it land under
    // root/data and go away with root at exit.
    pelto::platform::ApplicationDirectories::setDataDirectory(root / "data");
  }
  ~BenchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};
// A function-local static: built by the first benchmark that calls this, destroyed at program
// exit, which removes the whole tree. Each storage benchmark calls it before opening a store so
// that the directory is set first.
BenchDirectory& benchDirectory() {
  static BenchDirectory directory;
  return directory;
}

// The stored form of an event queue of `count` events, as the event queue writes it.
Value::Dictionary eventQueue(std::int64_t count) {
  Value::Array events;
  events.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    auto suffix = std::to_string(i);
    // Pads the index with zeros to 12 digits so every uuid has the same shape: i = 42 gives a
    // suffix of ten zeros then 42. The min keeps the pad count at zero if the index ever has more
    // than 12 digits.
    auto uuid = "6A2F41A3-C54C-4B6F-8B9A-" + std::string(12 - std::min<std::size_t>(12, suffix.size()), '0') + suffix;
    events.emplace_back(Value::Dictionary{
        {"uuid", uuid},
        {"type", i % 3 == 0 ? "clickthru" : "launch"},
        {"timestamp", pelto::platform::dateFromMillisecondsSince1970(1523023509123 + i)},
        {"properties", Value::Dictionary{{"message_uid", "m-" + std::to_string(i)},
                                         {"campaign", "spring"}}},
    });
  }
  // The events sit under the "object" key of a one-entry dictionary; that dictionary is what every
  // benchmark here writes and reads as the queue.
  return {{"object", std::move(events)}};
}

// Keys for the typed storage calls; the raw SQLite benchmarks use the same literal key with the
// "Pelto" service instead.
const LocalValue<Value::Dictionary> QUEUE{"PELTO_EVENTS"};
const LocalValue<std::string> TOKEN{"PELTO_PUSH_TOKEN"};

void archiveEncode(benchmark::State& state) {
  Value queue(eventQueue(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = KeyedArchiver::archive(queue);
    // Keeps the size of the last archive and reports it as a counter, so time can be read against
    // bytes for each event count.
    bytes = data->size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void archiveDecode(benchmark::State& state) {
  // Archived once before the loop, so only unarchiving is timed.
  auto data = *KeyedArchiver::archive(Value(eventQueue(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(KeyedArchiver::unarchive(data));
}

// SQLite alone: replacing one pre-archived blob, WAL + synchronous=NORMAL (no fsync).
void sqliteReplace(benchmark::State& state) {
  benchDirectory();
  auto data = *KeyedArchiver::archive(Value(eventQueue(state.range(0))));
  pelto::platform::SQLiteItemStore store(benchDirectory().root / "raw.sqlite");
  // Each iteration writes the same bytes under the same service and key, so every iteration does
  // the same work.
  for (auto _ : state) store.replace("Pelto", "PELTO_EVENTS", data);
}

void sqliteRead(benchmark::State& state) {
  benchDirectory();
  auto data = *KeyedArchiver::archive(Value(eventQueue(state.range(0))));
  pelto::platform::SQLiteItemStore store(benchDirectory().root / "raw.sqlite");
  store.replace("Pelto", "PELTO_EVENTS", data);
  // Declared outside the loop so that its construction is not part of the timed read.
  Data out;
  for (auto _ : state) store.read("Pelto", "PELTO_EVENTS", out);
}

void keychainSet(benchmark::State& state) {
  benchDirectory();
  pelto::KeychainStorage storage("Pelto");
  auto queue = eventQueue(state.range(0));
  // The dictionary is built once; each iteration stores the same value under QUEUE.
  for (auto _ : state) storage.set(queue, QUEUE);
}

void keychainGet(benchmark::State& state) {
  benchDirectory();
  pelto::KeychainStorage storage("Pelto");
  // Written before the loop so that get finds a queue; only the reads are timed.
  storage.set(eventQueue(state.range(0)), QUEUE);
  for (auto _ : state) benchmark::DoNotOptimize(storage.get(QUEUE));
}

void keychainToken(benchmark::State& state) {
  benchDirectory();
  pelto::KeychainStorage storage("Pelto");
  // A 64-character token, set and read back in each iteration, so the figure is one small write
  // plus one read.
  std::string token(64, 'f');
  for (auto _ : state) {
    storage.set(token, TOKEN);
    benchmark::DoNotOptimize(storage.get(TOKEN));
  }
}

// UserDefaultsStorage: write + synchronize (a checkpoint: fsync of WAL and database).
void userDefaultsSet(benchmark::State& state) {
  benchDirectory();
  pelto::UserDefaultsStorage storage(pelto::platform::UserDefaults::standard());
  auto queue = eventQueue(state.range(0));
  for (auto _ : state) storage.set(queue, QUEUE);
}

// The same write without synchronize: the difference is the cost of the flush.
void userDefaultsSetUnsynchronized(benchmark::State& state) {
  benchDirectory();
  auto defaults = pelto::platform::UserDefaults::standard();
  Value queue(eventQueue(state.range(0)));
  // Goes to UserDefaults::set directly, skipping UserDefaultsStorage, so the gap to
  // userDefaultsSet at the same count is what that layer adds.
  for (auto _ : state) defaults->set(queue, "PELTO_EVENTS");
}

void userDefaultsGet(benchmark::State& state) {
  benchDirectory();
  pelto::UserDefaultsStorage storage(pelto::platform::UserDefaults::standard());
  storage.set(eventQueue(state.range(0)), QUEUE);
  for (auto _ : state) benchmark::DoNotOptimize(storage.get(QUEUE));
}

// Reference: one 4 KiB write + fdatasync on the same disk.
void fsyncReference(benchmark::State& state) {
  auto path = benchDirectory().root / "fsync.bin";
  // O_TRUNC empties the file; every iteration rewrites the same page at offset 0, so the file
  // stays 4096 bytes and each fdatasync flushes one page.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string page(4096, 'x');
  for (auto _ : state) {
    if (::pwrite(fd, page.data(), page.size(), 0) < 0) state.SkipWithError("write failed");
    ::fdatasync(fd);
  }
  ::close(fd);
}

}  // namespace

// The counts 10, 1000 and 10000 match those of the event-queue cases, so figures line up across
// the two programs.
BENCHMARK(archiveEncode)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(archiveDecode)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(sqliteReplace)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(sqliteRead)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(keychainSet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(keychainGet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// keychainToken and fsyncReference take no argument and run as a single case each.
BENCHMARK(keychainToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(userDefaultsSet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(userDefaultsSetUnsynchronized)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(userDefaultsGet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(fsyncReference)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
