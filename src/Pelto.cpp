#include "pelto/Pelto.hpp"

#include "pelto/platform/TestHarness.hpp"

namespace pelto {

// Delegates to the platform test harness.
bool Pelto::isRunningThroughUnitTest() noexcept { return platform::TestHarness::isActive(); }

}  // namespace pelto
