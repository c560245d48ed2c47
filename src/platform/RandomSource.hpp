// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

namespace pelto::platform {

/// A source of uniformly distributed whole numbers; replaceable so that tests choose the draws.
class RandomSource {
 public:
  virtual ~RandomSource() = default;

  /// A number drawn uniformly from 0 to `upperBound` - 1; 0 when `upperBound` is 0 or 1.
  virtual std::uint32_t uniform(std::uint32_t upperBound) = 0;

  /// The process-wide source, seeded from the operating system's entropy. Thread-safe; created
  /// on first use and never destroyed.
  static std::shared_ptr<RandomSource> system();
};

}  // namespace pelto::platform
