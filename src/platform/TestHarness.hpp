// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

namespace pelto::platform {

/// Tells whether the process is a test runner.
///
/// A test runner announces itself at link time: its executable defines the symbol
///
///     extern "C" const char pelto_test_harness_marker = 1;
///
/// (the project's test support library does, next to its `main`). The library refers to that
/// symbol weakly, so in every other program it resolves to nothing. Nothing a production
/// process inherits (environment, files, arguments) can switch the answer on.
class TestHarness {
 public:
  /// True when the executable defines the marker, unless overridden. Thread-safe.
  static bool isActive() noexcept;

  /// For tests of the production behaviour: forces `isActive()` to `value`, or back to the
  /// link-time answer with no value. Gives the previous override.
  static std::optional<bool> setOverride(std::optional<bool> value) noexcept;
};

}  // namespace pelto::platform
