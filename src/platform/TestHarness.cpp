// SPDX-License-Identifier: MIT
#include "platform/TestHarness.hpp"

#include <atomic>

// Defined only by test runners; a weak reference resolves to a null address everywhere else.
extern "C" [[gnu::weak]] const char pelto_test_harness_marker;

namespace pelto::platform {

namespace {

constexpr int kNoOverride = -1;
std::atomic<int> overrideValue{kNoOverride};

int encode(std::optional<bool> value) { return value ? static_cast<int>(*value) : kNoOverride; }
std::optional<bool> decode(int value) {
  if (value == kNoOverride) return std::nullopt;
  return value != 0;
}

}  // namespace

bool TestHarness::isActive() noexcept {
  if (auto forced = decode(overrideValue.load())) return *forced;
  static const bool linked = &pelto_test_harness_marker != nullptr;
  return linked;
}

std::optional<bool> TestHarness::setOverride(std::optional<bool> value) noexcept {
  return decode(overrideValue.exchange(encode(value)));
}

}  // namespace pelto::platform
