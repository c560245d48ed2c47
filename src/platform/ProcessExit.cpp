// SPDX-License-Identifier: MIT
#include "platform/ProcessExit.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace pelto::platform {
namespace {

// Both trivially destructible: they stay usable for as long as the process runs.
std::atomic<bool> gExitBegun{false};
std::once_flag gWatching;
std::once_flag gOpenSSL;

void markExitBegun() { gExitBegun.store(true, std::memory_order_release); }

}  // namespace

void ProcessExit::watch() noexcept {
  std::call_once(gWatching, [] { std::atexit(markExitBegun); });
}

bool ProcessExit::hasBegun() noexcept { return gExitBegun.load(std::memory_order_acquire); }

void ProcessExit::keepOpenSSLUntilExit() noexcept {
  std::call_once(gOpenSSL, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace pelto::platform
