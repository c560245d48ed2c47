// SPDX-License-Identifier: MIT
// pelto-demo and pelto-service as two processes: the demo must succeed, and the service must
// have received exactly the requests of a device's life.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/ServiceProcess.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the built demo binary as a child process and checks its whole run from outside. Started
// with only a log level, it must exit 0 and print last a line starting "Stopped pelto-service".
// Pointed at a separately started ServiceProcess, the service's admin view must show one
// unregistered device with a null push token, exactly the listed request lines in order, and three
// tracked events. runDemo collects output lines until the output ends or a 100 s deadline passes,
// then takes the exit status; dump turns the lines into failure text.
const std::string kDemo = PELTO_BINARY_DIR "/examples/demo/pelto-demo";

/// Runs the demo to its end (bounded), gives its exit status and every line it printed.
int runDemo(const std::vector<std::string>& arguments, std::vector<std::string>& output) {
  auto demo = ChildProcess::start(kDemo, arguments);
  if (!demo) return -1;
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  while (std::chrono::steady_clock::now() < deadline) {
    // An empty result, from the 30 s read timeout or from the end of the output, ends the loop.
    auto line = demo->readLine(30s);
    if (!line) break;
    output.push_back(*line);
  }
  const int status = demo->wait();
  // A normal exit gives its exit code; death by a signal gives 128 plus the signal number, so
  // SIGKILL (9) gives 137 and can never pass as a success of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string dump(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(PeltoDemo, WalksADeviceLifeAgainstItsOwnService) {
  std::vector<std::string> output;
  EXPECT_EQ(runDemo({"--log-level", "error"}, output), 0) << dump(output);
  ASSERT_FALSE(output.empty());
  // rfind with position 0 returns 0 only when the line begins with the text, so this is a prefix
  // test.
  EXPECT_EQ(output.back().rfind("Stopped pelto-service", 0), 0u) << dump(output);
}

TEST(PeltoDemo, SendsExactlyTheRequestsOfADeviceLife) {
  ServiceProcess service({.arguments = {"--files", PELTO_TESTDATA_DIR "/pkpass"}});
  ASSERT_TRUE(service.started()) << service.startError();
  std::vector<std::string> output;
  ASSERT_EQ(runDemo({"--service", service.baseURL(), "--storage", "userdefaults", "--log-level", "error"},
                    output),
            0)
      << dump(output);

  const auto devices = service.adminGet("/_admin/devices").value_or(json::array());
  ASSERT_EQ(devices.size(), 1u);
  const auto id = devices[0].at("pelto_device_id").get<std::string>();
  EXPECT_FALSE(devices[0].at("registered").get<bool>());
  // The push token is null because the demo's life ends with a DELETE of its push registration.
  EXPECT_TRUE(devices[0].at("push_token").is_null());

  const std::vector<std::string> requests = service.requestLines();
  const std::string device = "/mobile_apps/demo-app/devices/" + id;
  // Vector equality checks the order and the status codes as well as the set, so an extra, missing
  // or reordered request fails the test.
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "POST /mobile_apps/demo-app/devices 201",
                          "POST " + device + "/push_registration 200",
                          "POST " + device + "/events 200",  // launch
                          "POST " + device + "/events 200",  // launch, 2nd activation
                          "POST " + device + "/events 200",  // clickthru
                          "GET " + device + "/messages 200",
                          "PATCH " + device + " 200",
                          "GET /_files/Generic.pkpass 200",
                          "DELETE " + device + "/push_registration 200",
                          "DELETE " + device + " 200",
                      }));

  const auto events = service.events().value_or(json::array());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].at("x_event_type"), "launch");
  EXPECT_EQ(events[1].at("x_event_type"), "launch");
  EXPECT_EQ(events[2].at("x_event_type"), "clickthru");
  // Only the clickthru event carries attributes; both launch events are checked by type alone.
  EXPECT_EQ(events[2].at("event").at("attributes"),
            (json{{"campaign", "winter"}, {"message_uid", "demo-message-1"}}));
}

}  // namespace
}  // namespace pelto::test
