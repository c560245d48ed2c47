// SPDX-License-Identifier: MIT
// A host written in C (tests/capi/c_host.c) walks a device's life through the C interface
// against pelto-service; the host checks what it hears, this test what the service received.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/ServiceProcess.hpp"
#include "support/TemporaryDataDirectory.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

/// Runs the C host to its end (bounded); gives its exit status and every line it printed.
int runHost(const std::vector<std::string>& arguments, std::vector<std::string>& output) {
  auto host = ChildProcess::start(ChildProcess::toolPath("c_host"), arguments);
  if (!host) return -1;
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = host->readLine(90s);
    if (!line) break;
    output.push_back(*line);
  }
  const auto status = host->wait(30s);
  if (!status) {
    host->kill();
    return -1;
  }
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

std::string dump(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Three entries, the second invalid (no subtitle): the host must see the other two, in order.
json inbox() {
  auto first = ServiceProcess::sampleMessageJson("inbox-1");
  first["title"] = "Welcome";
  first["subtitle"] = "Your first message";
  first["detail"] = "Seeded for the C host";
  first["read_status"] = 0;
  first["images"] = {{"icon", "https://example.invalid/i.png"}, {"main", "https://example.invalid/m.png"}};
  first["extra_data"] = {{"deep_link", "app://offers/7"}};
  auto invalid = ServiceProcess::sampleMessageJson("inbox-2");
  invalid.erase("subtitle");
  auto third = ServiceProcess::sampleMessageJson("inbox-3");
  third["read_status"] = 1;
  third["extra_data"] = json::object();
  return json::array({first, invalid, third});
}

TEST(CHost, WalksADeviceLifeThroughTheCInterface) {
  ServiceProcess service({.arguments = {"--files", PELTO_TESTDATA_DIR "/pkpass"}});
  ASSERT_TRUE(service.started()) << service.startError();
  ASSERT_TRUE(service.adminSend("PUT", "/_admin/default_messages", inbox()));
  TemporaryDataDirectory data;

  std::vector<std::string> output;
  ASSERT_EQ(runHost({"--service", service.baseURL(), "--data-dir", data.path().string()}, output), 0) << dump(output);
  ASSERT_FALSE(output.empty());
  EXPECT_TRUE(output.back().ends_with(", 0 failed")) << dump(output);

  const auto devices = service.adminGet("/_admin/devices").value_or(json::array());
  ASSERT_EQ(devices.size(), 1u);
  const auto id = devices[0].at("pelto_device_id").get<std::string>();
  EXPECT_FALSE(devices[0].at("registered").get<bool>());
  EXPECT_EQ(devices[0].at("device").at("app_version"), "3.1.0");
  const auto location = devices[0].at("device").at("location");
  ASSERT_TRUE(location.is_object()) << location;
  EXPECT_EQ(location.at("latitude"), 60.1699);
  EXPECT_EQ(location.at("longitude"), 24.9384);

  const std::vector<std::string> requests = service.requestLines();
  const std::string device = "/mobile_apps/c-host/devices/" + id;
  // No request for the location that is not a number, for the activation while tracking was off,
  // or for the commands that failed their preconditions.
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "POST /mobile_apps/c-host/devices 201",
                          "POST " + device + "/push_registration 200",
                          "POST " + device + "/events 200",  // launch
                          "POST " + device + "/events 200",  // launch, 2nd activation
                          "POST " + device + "/events 200",  // clickthru
                          "GET " + device + "/messages 200",
                          "PATCH " + device + " 200",
                          "GET /_files/Generic.pkpass 200",
                          "GET /_files/Generic.pkpass 200",  // on a device that cannot add passes
                          "DELETE " + device + "/push_registration 200",
                          "DELETE " + device + " 200",
                      }));

  const auto events = service.events().value_or(json::array());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].at("x_event_type"), "clickthru");
  EXPECT_EQ(events[2].at("event").at("attributes"), (json{{"campaign", "spring"}, {"message_uid", "c-message-1"}}));
}

}  // namespace
}  // namespace pelto::test
