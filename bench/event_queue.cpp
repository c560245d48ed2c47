// SPDX-License-Identifier: MIT
// The event queue's `tracking` call (persist one event + pick its batch) with N events already
// stored, over both stores, and the steps it is made of, so that the time can be attributed:
//   BM_Tracking            whole call: sync dispatch + read + decode + append + encode + write
//                          + read + decode (batch pick)
//   BM_TrackingAfterRestart  the same, first call of a queue object that has not read the store
//   BM_Activation          wall time of one activation on the host's posting thread
//   BM_ToAttributes        events -> property-list value (EventCollection::attributes)
//   BM_FromAttributes      property-list value -> events (EventCollection::fromAttributes)
//   BM_Archive/Unarchive   keyed-archive byte form of that value (keychain store only)
//   BM_StoreWrite/Read     LocalStorageType::setValue/getValue of the prepared value: archive
//                          (keychain) + SQLite + fsync, or SQLite alone (user defaults)
// Run: ./run bench event_queue   (or build/release/bench/bench_event_queue)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "facade/PeltoInternals.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/PeltoOptions.hpp"
#include "store/EventCollection.hpp"
#include "store/LocalStorageKeys.hpp"
#include "store/PersistentEventStorage.hpp"
#include "pelto/PeltoStorageEnum.hpp"
#include "pelto/platform/ApplicationDirectories.hpp"
#include "platform/KeyedArchiver.hpp"

namespace {

using pelto::Event;
using pelto::EventCollection;
using pelto::TrackedEventType;

// A private data directory for the whole run, removed at exit.
class BenchDirectory {
 public:
  BenchDirectory() {
    path_ = std::filesystem::temp_directory_path() /
            ("pelto-bench-" + std::to_string(std::random_device{}()));
    pelto::platform::ApplicationDirectories::setDataDirectory(path_);
  }
  ~BenchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

BenchDirectory& benchDirectory() {
  static BenchDirectory directory;
  return directory;
}

// Stored events look like the library's own: launches and taps with a message id.
std::vector<Event> sampleEvents(std::int64_t count) {
  std::vector<Event> events;
  events.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const bool tap = i % 4 == 0;
    events.emplace_back(
        tap ? TrackedEventType::clickthru : TrackedEventType::launch,
        tap ? nlohmann::json{{"message_uid", "M-" + std::to_string(i)}} : nlohmann::json::object());
  }
  return events;
}

pelto::PeltoStorageEnum backendOf(const benchmark::State& state) {
  return state.range(1) == 0 ? pelto::PeltoStorageEnum::KEYCHAIN
                             : pelto::PeltoStorageEnum::USERDEFAULTS;
}

void BM_Tracking(benchmark::State& state) {
  benchDirectory();
  auto storage = pelto::makeLocalStorage(backendOf(state));
  pelto::PersistentEventStorage queue(storage);
  const auto stored = sampleEvents(state.range(0));
  std::size_t batchSize = 0;
  for (auto _ : state) {
    state.PauseTiming();
    queue.setStoredEvents(stored);  // every iteration starts from N stored events
    Event event(TrackedEventType::clickthru, {{"message_uid", "M-new"}});
    state.ResumeTiming();
    queue.tracking({event},
                   [&](std::vector<Event> batch, pelto::PersistentEventStorage::Completion) {
                     batchSize = batch.size();
                   });
  }
  state.counters["batch"] = static_cast<double>(batchSize);
}

// The same call as the first one after a restart: the queue object has not read the store yet,
// so it decodes the whole stored queue once.
void BM_TrackingAfterRestart(benchmark::State& state) {
  benchDirectory();
  auto storage = pelto::makeLocalStorage(backendOf(state));
  pelto::PersistentEventStorage writer(storage);
  writer.setStoredEvents(sampleEvents(state.range(0)));
  const auto stored = storage->archivedValue(pelto::LocalStorageKeys::events.key);
  for (auto _ : state) {
    state.PauseTiming();
    storage->updateArchivedValue(pelto::LocalStorageKeys::events.key, [&](auto& bytes) {
      bytes = stored;
      return true;
    }, pelto::LocalStorageType::DEFAULT_MAX_WAIT);
    auto queue = std::make_unique<pelto::PersistentEventStorage>(storage);
    Event event(TrackedEventType::clickthru, {{"message_uid", "M-new"}});
    state.ResumeTiming();
    queue->tracking({event}, [](std::vector<Event>, pelto::PersistentEventStorage::Completion) {});
    state.PauseTiming();
    queue.reset();
    state.ResumeTiming();
  }
}

// One activation as the host's thread that posts it sees it (wall time): the facade tracks a
// launch into a queue of N stored events and queues its sending. Nothing is registered, so no
// request goes out and the queue keeps its size.
void BM_Activation(benchmark::State& state) {
  benchDirectory();
  pelto::PeltoOptions options;
  options.appId = "bench";
  options.trackedEventTypes = {TrackedEventType::launch};
  options.apiUrl = "http://127.0.0.1:1/mobile_apps";
  options.dataDirectory = pelto::platform::ApplicationDirectories::dataDirectory() / "activation";
  options.consoleLogLevel = pelto::PeltoOptions::ConsoleLogLevel::off;
  if (const auto refusal = pelto::Pelto::configure(options)) {
    state.SkipWithError(refusal->c_str());
    return;
  }
  auto pelto = pelto::Pelto::shared();
  const auto& queue = pelto::PeltoInternals::eventStorage(*pelto);
  const auto stored = sampleEvents(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    pelto->flush(std::chrono::seconds(10));
    queue->setStoredEvents(stored);
    state.ResumeTiming();
    pelto->applicationDidBecomeActive();
  }
  pelto->flush(std::chrono::seconds(10));
  pelto::Pelto::shutdown();
}

void BM_ToAttributes(benchmark::State& state) {
  const EventCollection collection(sampleEvents(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(collection.attributes());
}

void BM_FromAttributes(benchmark::State& state) {
  const auto attributes = EventCollection(sampleEvents(state.range(0))).attributes();
  for (auto _ : state) benchmark::DoNotOptimize(EventCollection::fromAttributes(attributes));
}

void BM_Archive(benchmark::State& state) {
  const pelto::platform::Value value(EventCollection(sampleEvents(state.range(0))).attributes());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = pelto::platform::KeyedArchiver::archive(value);
    bytes = data ? data->size() : 0;
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Unarchive(benchmark::State& state) {
  const pelto::platform::Value value(EventCollection(sampleEvents(state.range(0))).attributes());
  const auto data = *pelto::platform::KeyedArchiver::archive(value);
  for (auto _ : state) benchmark::DoNotOptimize(pelto::platform::KeyedArchiver::unarchive(data));
}

void BM_StoreWrite(benchmark::State& state) {
  benchDirectory();
  auto storage = pelto::makeLocalStorage(backendOf(state));
  const pelto::platform::Value value(EventCollection(sampleEvents(state.range(0))).attributes());
  for (auto _ : state) storage->setValue(value, pelto::LocalStorageKeys::events.key);
}

void BM_StoreRead(benchmark::State& state) {
  benchDirectory();
  auto storage = pelto::makeLocalStorage(backendOf(state));
  const pelto::platform::Value value(EventCollection(sampleEvents(state.range(0))).attributes());
  storage->setValue(value, pelto::LocalStorageKeys::events.key);
  for (auto _ : state)
    benchmark::DoNotOptimize(storage->getValue(pelto::LocalStorageKeys::events.key));
}

// Second argument: 0 = keychain store, 1 = user-defaults store.
void storeArgs(benchmark::internal::Benchmark* bench) {
  for (std::int64_t backend : {0, 1}) {
    for (std::int64_t count : {10, 1000, 10000}) bench->Args({count, backend});
  }
  // Process CPU time: the persist step runs on the queue's worker thread.
  bench->ArgNames({"events", "userdefaults"})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

void countArgs(benchmark::internal::Benchmark* bench) {
  bench->Arg(10)->Arg(1000)->Arg(10000)->ArgName("events")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Tracking)->Apply(storeArgs);
BENCHMARK(BM_TrackingAfterRestart)->Apply(storeArgs);
BENCHMARK(BM_Activation)->Arg(10)->Arg(1000)->Arg(10000)->ArgName("events")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreWrite)->Apply(storeArgs);
BENCHMARK(BM_StoreRead)->Apply(storeArgs);
BENCHMARK(BM_ToAttributes)->Apply(countArgs);
BENCHMARK(BM_FromAttributes)->Apply(countArgs);
BENCHMARK(BM_Archive)->Apply(countArgs);
BENCHMARK(BM_Unarchive)->Apply(countArgs);

BENCHMARK_MAIN();
