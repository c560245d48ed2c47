// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "platform/TestHarness.hpp"

namespace pelto::test {

/// Makes `TestHarness::isActive()` (and with it `Pelto::isRunningThroughUnitTest()`) answer
/// `active` while it exists, so that a test can exercise what production code does.
class ScopedTestHarness {
 public:
  explicit ScopedTestHarness(bool active) : previous_(platform::TestHarness::setOverride(active)) {}
  ~ScopedTestHarness() { platform::TestHarness::setOverride(previous_); }
  ScopedTestHarness(const ScopedTestHarness&) = delete;
  ScopedTestHarness& operator=(const ScopedTestHarness&) = delete;

 private:
  std::optional<bool> previous_;
};

}  // namespace pelto::test
