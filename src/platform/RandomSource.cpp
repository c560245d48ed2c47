// SPDX-License-Identifier: MIT
#include "platform/RandomSource.hpp"

#include <mutex>
#include <random>

namespace pelto::platform {

namespace {

class SystemRandomSource final : public RandomSource {
 public:
  // Seeded once with a single 32-bit value drawn from std::random_device.
  SystemRandomSource() : engine_(std::random_device{}()) {}

  std::uint32_t uniform(std::uint32_t upperBound) override {
    // Without this guard, 0 - 1 would wrap to the largest uint32, and the range would wrongly
    // become 0 to 4294967295.
    if (upperBound <= 1) return 0;
    // uniform_int_distribution rejects rather than folds, so no value is favoured.
    std::uniform_int_distribution<std::uint32_t> distribution(0, upperBound - 1);
    // Only the engine is shared, so the distribution is built before the lock is taken.
    std::lock_guard lock(mutex_);
    return distribution(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937 engine_;
};

}  // namespace

std::shared_ptr<RandomSource> RandomSource::system() {
  // Allocated and never freed, so threads still drawing during static destruction at exit find it
  // intact.
  static auto* instance = new std::shared_ptr<RandomSource>(std::make_shared<SystemRandomSource>());
  return *instance;
}

}  // namespace pelto::platform
