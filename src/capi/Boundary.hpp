// SPDX-License-Identifier: MIT
// What every function of the C interface does at its edge: no exception leaves it, and a call
// before `configure` gives a status instead of stopping the process.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "facade/PeltoInternals.hpp"
#include "pelto/Pelto.hpp"
#include "pelto/pelto.h"
#include "platform/SystemLog.hpp"

namespace pelto::capi {

/// Runs `body` (which gives a status); whatever it throws becomes `PELTO_STATUS_FAILED`, with a
/// line in the system log naming `function`.
template <class Body>
pelto_status guarded(const char* function, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    platform::SystemLog::log(std::string(function) + ": " + error.what());
  } catch (...) {
    platform::SystemLog::log(std::string(function) + ": failed");
  }
  return PELTO_STATUS_FAILED;
}

/// `guarded(body(instance))` on the configured instance, held for the call; without one,
/// `PELTO_STATUS_NOT_CONFIGURED`.
template <class Body>
pelto_status withInstance(const char* function, Body&& body) noexcept {
  return guarded(function, [&]() -> pelto_status {
    const auto instance = PeltoInternals::sharedIfConfigured();
    if (!instance) return PELTO_STATUS_NOT_CONFIGURED;
    return body(*instance);
  });
}

/// A copy the host frees with `pelto_string_free`; null when there is no memory.
char* copyString(std::string_view text) noexcept;

/// The JSON object in `text` (strict RFC 8259); nothing for null, invalid text or another value.
std::optional<nlohmann::json> parseObject(const char* text) noexcept;

/// A host's time-out: negative counts as zero, and it is capped (30 days) so that adding it to a
/// clock cannot overflow.
std::chrono::milliseconds timeout(std::int64_t milliseconds) noexcept;

}  // namespace pelto::capi
