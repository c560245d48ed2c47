// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>

#include "pelto/Pelto.hpp"
#include "platform/RandomSource.hpp"
#include "platform/SystemLog.hpp"
#include "platform/TestHarness.hpp"
#include "support/CapturingSystemLog.hpp"
#include "support/ScopedTestHarness.hpp"

namespace pelto {
namespace {

TEST(RandomSource, DrawsStayBelowTheBoundAndCoverItsEnds) {
  auto source = platform::RandomSource::system();
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 3000; ++i) {
    // uniform(n) draws from [0, n); 3000 draws also check that every value turns up.
    const auto n = source->uniform(15);
    ASSERT_LT(n, 15u);
    seen.insert(n);
  }
  // Missing one of 15 values in 3000 fair draws has a probability below 1e-80.
  EXPECT_EQ(seen.size(), 15u);
  // A bound of 0 returns 0 rather than failing, just as a bound of 1 does.
  EXPECT_EQ(source->uniform(0), 0u);
  EXPECT_EQ(source->uniform(1), 0u);
  // Even the largest bound yields a value strictly below it.
  EXPECT_LT(source->uniform(std::numeric_limits<std::uint32_t>::max()),
            std::numeric_limits<std::uint32_t>::max());
}

TEST(SystemLog, ReplaceableSinkReceivesMessagesAndIsRestored) {
  {
    // Each capture installs itself as the sink and restores the one it replaced when it goes out
    // of scope, so captures nest: inner sees only the first message and outer only the second.
    test::CapturingSystemLog outer;
    {
      test::CapturingSystemLog inner;
      platform::SystemLog::log("Device already registered!");
      EXPECT_EQ(inner.messages(), std::vector<std::string>{"Device already registered!"});
    }
    platform::SystemLog::log("second");
    EXPECT_EQ(outer.messages(), std::vector<std::string>{"second"});
  }
  // setSink returns the sink it replaced; empty shows both captures restored the default. This
  // call also leaves the default installed.
  EXPECT_FALSE(platform::SystemLog::setSink({}));  // syslog again
}

TEST(SystemLog, FailingSinkDoesNotReachTheCaller) {
  // The sink throws on every message; log must absorb the exception.
  auto previous =
      platform::SystemLog::setSink([](std::string_view) { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(platform::SystemLog::log("lost"));
  // The previous sink is put back so later tests log as before.
  platform::SystemLog::setSink(std::move(previous));
}

TEST(TestHarness, TestRunnerIsDetectedAndCanBeOverridden) {
  EXPECT_TRUE(platform::TestHarness::isActive());
  EXPECT_TRUE(Pelto::isRunningThroughUnitTest());
  {
    // The override ends with its scope and nests like the log captures, so the outer state returns
    // after each block.
    test::ScopedTestHarness production(false);
    EXPECT_FALSE(Pelto::isRunningThroughUnitTest());
    {
      test::ScopedTestHarness nested(true);
      EXPECT_TRUE(Pelto::isRunningThroughUnitTest());
    }
    EXPECT_FALSE(Pelto::isRunningThroughUnitTest());
  }
  EXPECT_TRUE(Pelto::isRunningThroughUnitTest());
}

TEST(Pelto, RegisterPushStatusKey) {
  EXPECT_STREQ(Pelto::REGISTER_PUSH_STATUS, "PeltoRegisterPushStatus");
}

}  // namespace
}  // namespace pelto
