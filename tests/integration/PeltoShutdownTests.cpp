// SPDX-License-Identifier: MIT
// Shutting the library down with a request in flight: it ends, every thread of the library is
// joined, and a later configure works again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pelto/Pelto.hpp"
#include "pelto/PeltoOptions.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ServiceProcess.hpp"
#include "support/Signal.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using namespace std::chrono_literals;

/// The names of this process's threads that the library started ("pelto-io", ...).
std::vector<std::string> libraryThreads() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("pelto-")) names.push_back(name);
  }
  return names;
}

class PeltoShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.started()) << service.startError(); }
  void TearDown() override { Pelto::setShared(nullptr); }

  std::shared_ptr<Pelto> configure() {
    PeltoOptions options;
    options.appId = "app";
    options.trackedEventTypes = {};
    options.apiUrl = service.baseURL();
    options.dataDirectory = data.path();
    options.consoleLogLevel = PeltoOptions::ConsoleLogLevel::off;
    EXPECT_EQ(Pelto::configure(options), std::nullopt);
    auto pelto = Pelto::shared();
    pelto->setDelegate(delegate);
    return pelto;
  }

  TemporaryDataDirectory data;
  ServiceProcess service;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(PeltoShutdownTest, ARequestHeldByTheServiceEndsEveryThreadIsJoinedAndConfigureStartsAgain) {
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"method", "POST"}, {"path", "/devices$"}, {"delay_ms", 20000}}));
  configure()->registerDevice();
  ASSERT_TRUE(service.waitForRequests(1));
  EXPECT_FALSE(libraryThreads().empty());

  EXPECT_TRUE(Pelto::shutdown(10s));
  // Told before the call returned: the held request ended as cancelled, reported as any failure.
  EXPECT_EQ(delegate->calls(), std::vector<DelegateCall>{failedWith("didRegisterDevice", 1)});
  EXPECT_EQ(libraryThreads(), std::vector<std::string>{});

  ASSERT_TRUE(service.clearFaults());
  auto pelto = configure();
  pelto->registerDevice();
  ASSERT_TRUE(delegate->waitForCalls(2));
  EXPECT_EQ(delegate->calls().back().error, -1);
  EXPECT_TRUE(pelto->isDeviceRegistered());
}

/// Shuts the library down from inside its own callback.
class ShuttingDownDelegate final : public PeltoAPIDelegate {
 public:
  void didRegisterDevice(const std::optional<std::string>&, const std::optional<std::error_code>&) override {
    stopped.update([](std::optional<bool>& s) { s = Pelto::shutdown(1s); });
  }
  Watched<std::optional<bool>> stopped;
};

TEST_F(PeltoShutdownTest, ACallFromACallbackStopsNothingAndSaysSo) {
  auto shuttingDown = std::make_shared<ShuttingDownDelegate>();
  auto pelto = configure();
  pelto->setDelegate(shuttingDown);
  pelto->registerDevice();
  ASSERT_TRUE(shuttingDown->stopped.waitFor([](const auto& s) { return s.has_value(); }));
  EXPECT_EQ(shuttingDown->stopped.get(), false);
  EXPECT_TRUE(pelto->flush(10s)) << "the library still runs";
  EXPECT_TRUE(pelto->isDeviceRegistered());
  EXPECT_TRUE(Pelto::shutdown(10s));
}

}  // namespace
}  // namespace pelto::test
