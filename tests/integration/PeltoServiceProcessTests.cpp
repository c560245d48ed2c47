// SPDX-License-Identifier: MIT
// pelto-service as a process: start-up output, arguments, signals.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <nlohmann/json.hpp>

#include "support/ServiceProcess.hpp"

namespace pelto::test {
namespace {

// Each signal gets its own process. A device is registered first so the process has served traffic
// before it is stopped, and exit code 0 is expected.
TEST(PeltoServiceProcessTest, StopSignalsEndTheProcessCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServiceProcess service;
    ASSERT_TRUE(service.started()) << service.startError();
    ASSERT_TRUE(service.registerDevice());
    service.sendSignal(signal);
    EXPECT_EQ(service.waitForExit(std::chrono::seconds(10)), std::optional<int>(0));
  }
}

// The delay fault applies to every request and would hold the answer for ten minutes. The request
// runs on another thread with a 30-second read time-out, so a hung shutdown shows up as a failure
// rather than a hang.
TEST(PeltoServiceProcessTest, StopDoesNotWaitForAnInjectedDelay) {
  ServiceProcess service;
  ASSERT_TRUE(service.started()) << service.startError();
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"delay_ms", 600000}}));
  auto pending = std::async(std::launch::async, [&service] {
    auto cli = service.client(std::chrono::seconds(30));
    return cli.Get("/mobile_apps/app/devices/x/messages");
  });
  // The request is recorded before its delay starts; wait (bounded) until it has arrived.
  ASSERT_TRUE(service.waitForRequests(1));
  // Exactly one request is logged, so the delay is known to be in progress when the signal is
  // sent.
  ASSERT_EQ(service.requests()->size(), 1U);
  service.sendSignal(SIGTERM);
  EXPECT_EQ(service.waitForExit(std::chrono::seconds(10)), std::optional<int>(0));
  // The held request is answered, not cut off, even though idle connections are shut down.
  const auto answer = pending.get();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  // The held request is answered with 503 when the process stops, instead of waiting out its
  // delay.
  EXPECT_EQ(answer->status, 503);
}

TEST(PeltoServiceProcessTest, BadArgumentsExitWithUsageError) {
  // Each argument list must stop start-up with exit code 2. The lists are: a port out of range, a
  // flag without a value, an unknown flag, a missing directory, a missing file, and a zero body
  // limit.
  const std::vector<std::string> cases[] = {{"--port", "70000"},
                                            {"--port"},
                                            {"--bogus"},
                                            {"--files", "/nonexistent/dir"},
                                            {"--messages", "/nonexistent/file.json"},
                                            {"--max-body", "0"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    ServiceProcess service({arguments});
    EXPECT_FALSE(service.started());
    EXPECT_EQ(service.waitForExit(std::chrono::seconds(10)), std::optional<int>(2));
  }
}

TEST(PeltoServiceProcessTest, ExplicitPortIsUsedAndABusyPortFails) {
  ServiceProcess first;
  ASSERT_TRUE(first.started()) << first.startError();
  ServiceProcess second({{"--port", std::to_string(first.port())}});
  EXPECT_FALSE(second.started());
  // A port already in use gives exit code 1, distinct from the usage error code 2.
  EXPECT_EQ(second.waitForExit(std::chrono::seconds(10)), std::optional<int>(1));

  const int port = first.port();
  // terminate() returns the exit code, and the port is read before that call.
  ASSERT_EQ(first.terminate(), std::optional<int>(0));
  // The port was just released by our own child; reuse it explicitly.
  ServiceProcess third({{"--port", std::to_string(port)}});
  ASSERT_TRUE(third.started()) << third.startError();
  EXPECT_EQ(third.port(), port);
  // The base URL includes the /mobile_apps prefix after the chosen port.
  EXPECT_EQ(third.baseURL(), "http://127.0.0.1:" + std::to_string(port) + "/mobile_apps");
}

}  // namespace
}  // namespace pelto::test
