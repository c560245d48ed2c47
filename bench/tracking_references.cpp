// SPDX-License-Identifier: MIT
// Two yardsticks for the event queue's cost of storing one more event with N already stored,
// measured as the queue's own tracking rows are (process CPU, milliseconds), so that they can
// be drawn on the same axes:
//   BM_JSONFileRewrite   the simple design: the whole queue is one JSON file, read, parsed,
//                        appended to, printed and replaced durably (write, fsync, rename,
//                        directory fsync) for every event;
//   BM_BlobWriteFloor    the least any store that keeps the queue as one value pays: replacing
//                        one blob of the queue's JSON size in SQLite (WAL) with a prepared
//                        statement, nothing encoded; second argument: 1 = synchronous=FULL
//                        (survives a power cut), 0 = NORMAL (survives a process kill).
// Run: ./run bench tracking_references   (or build/release/bench/bench_tracking_references)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "model/Event.hpp"

namespace {

using pelto::Event;
using pelto::TrackedEventType;

class ScratchDirectory {
 public:
  ScratchDirectory()
      : path_(std::filesystem::temp_directory_path() /
              ("pelto-bench-ref-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const ScratchDirectory& scratch() {
  static const ScratchDirectory directory;
  return directory;
}

// The queue's events as the service receives them: launches and taps carrying a message id.
nlohmann::json sampleQueue(std::int64_t count) {
  nlohmann::json queue = nlohmann::json::array();
  for (std::int64_t i = 0; i < count; ++i) {
    const bool tap = i % 4 == 0;
    const Event event(tap ? TrackedEventType::clickthru : TrackedEventType::launch,
                      tap ? nlohmann::json{{"message_uid", "M-" + std::to_string(i)}} : nlohmann::json::object());
    queue.push_back(event.encodeJSON());
  }
  return queue;
}

bool syncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Replaces `file` with `text` so that a crash leaves the old or the new whole file.
bool replaceDurably(const std::filesystem::path& file, const std::string& text) {
  const auto temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return false;
  }
  if (!syncPath(temporary, O_WRONLY)) return false;
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  return !error && syncPath(file.parent_path(), O_RDONLY | O_DIRECTORY);
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_JSONFileRewrite(benchmark::State& state) {
  const auto file = scratch().path() / "queue.json";
  const std::string stored = sampleQueue(state.range(0)).dump();
  const auto event = Event(TrackedEventType::clickthru, {{"message_uid", "M-new"}}).encodeJSON();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!replaceDurably(file, stored)) state.SkipWithError("cannot write the queue file");
    state.ResumeTiming();
    auto queue = nlohmann::json::parse(readAll(file));
    queue.push_back(event);
    const std::string text = queue.dump();
    bytes = text.size();
    if (!replaceDurably(file, text)) state.SkipWithError("cannot write the queue file");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// One SQLite database with one table of blobs, WAL journal, as a key-value store keeps it.
class BlobStore {
 public:
  BlobStore(const std::filesystem::path& file, bool full) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return;
    exec("PRAGMA journal_mode=WAL");
    exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE IF NOT EXISTS items(key TEXT PRIMARY KEY, value BLOB NOT NULL)");
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO items(key, value) VALUES('events', ?1)", -1, &replace_, nullptr);
  }
  ~BlobStore() {
    sqlite3_finalize(replace_);
    sqlite3_close(db_);
  }
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  bool write(const std::string& blob) {
    if (replace_ == nullptr) return false;
    sqlite3_bind_blob(replace_, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(replace_) == SQLITE_DONE;
    sqlite3_reset(replace_);
    return done;
  }

 private:
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* replace_ = nullptr;
};

void BM_BlobWriteFloor(benchmark::State& state) {
  const bool full = state.range(1) != 0;
  BlobStore store(scratch().path() / (full ? "full.sqlite" : "normal.sqlite"), full);
  auto queue = sampleQueue(state.range(0));
  queue.push_back(Event(TrackedEventType::clickthru, {{"message_uid", "M-new"}}).encodeJSON());
  const std::string blob = queue.dump();
  for (auto _ : state) {
    if (!store.write(blob)) state.SkipWithError("cannot write the blob");
  }
  state.counters["bytes"] = static_cast<double>(blob.size());
}

constexpr std::int64_t kSizes[] = {10, 100, 1000, 3000, 10000};

void jsonArgs(benchmark::internal::Benchmark* bench) {
  for (auto count : kSizes) bench->Arg(count);
  bench->ArgName("events")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

void blobArgs(benchmark::internal::Benchmark* bench) {
  for (std::int64_t full : {1, 0}) {
    for (auto count : kSizes) bench->Args({count, full});
  }
  bench->ArgNames({"events", "full"})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

}  // namespace

BENCHMARK(BM_JSONFileRewrite)->Apply(jsonArgs);
BENCHMARK(BM_BlobWriteFloor)->Apply(blobArgs);

BENCHMARK_MAIN();
