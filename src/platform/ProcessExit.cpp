#include "platform/ProcessExit.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace pelto::platform {
namespace {

// Both trivially destructible: they stay usable for as long as the process runs.
std::atomic<bool> gExitBegun{false};
std::once_flag gWatching;

void markExitBegun() { gExitBegun.store(true, std::memory_order_release); }

}  // namespace

void ProcessExit::watch() noexcept {
  std::call_once(gWatching, [] { std::atexit(markExitBegun); });
}

bool ProcessExit::hasBegun() noexcept { return gExitBegun.load(std::memory_order_acquire); }

}  // namespace pelto::platform
