// SPDX-License-Identifier: MIT
// Operations over real HTTP against pelto-service with injected faults: a transient failure
// followed by success, an expired token renewed once, and a token that stays refused.

#include <gtest/gtest.h>

#include "api/PeltoAPI.hpp"
#include "http/HTTPResourceClient.hpp"
#include "http/PlatformURLSession.hpp"
#include "operations/InboxMessagesOperation.hpp"
#include "operations/RegisterDeviceOperation.hpp"
#include "platform/URLSession.hpp"
#include "support/OperationTestBed.hpp"
#include "support/ServiceProcess.hpp"

namespace pelto {
namespace {

using nlohmann::json;
using test::failedWith;
using test::succeeded;
using ServiceProcess = test::ServiceProcess;

// Each test runs an operation against a real service child and compares the service's own request
// log with the expected exchanges.
class OperationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test when the service child did not start, and reports why.
    ASSERT_TRUE(service.started()) << service.startError();
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = std::chrono::duration<double>(5.0);
    configuration.timeoutIntervalForResource = std::chrono::duration<double>(5.0);
    api = std::make_shared<PeltoAPI>(std::make_shared<HTTPResourceClient>(
        *platform::URL::parse(service.baseURL()),
        asURLSessionType(platform::URLSession::make(configuration))));
  }

  /// "METHOD path -> status" of every device request the service saw, in order.
  std::vector<std::string> exchanges() {
    std::vector<std::string> result;
    const auto log = service.requests();
    // With no log, the result is empty, so comparisons fail instead of dereferencing nothing.
    if (!log) return result;
    for (const auto& entry : *log) {
      // For example, an entry with method "POST", path "/mobile_apps/app/devices" and status 503
      // becomes "POST /mobile_apps/app/devices -> 503".
      result.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>() +
                       " -> " + std::to_string(entry["status"].get<int>()));
    }
    return result;
  }

  /// Registers a device directly and makes it the library's current credential.
  ServiceProcess::Credential registeredDevice() {
    // Registers straight with the service, so these requests appear in the log before the
    // operation's own; the tests count them and skip them with exchangesAfter.
    auto credential = service.registerDevice("app");
    EXPECT_TRUE(credential);
    // On failure, returns an empty credential; the EXPECT above has already failed the test.
    if (!credential) return {};
    bed.storeCredential(credential->deviceId, credential->authToken);
    return *credential;
  }

  std::shared_ptr<InboxMessagesOperation> inbox() {
    return InboxMessagesOperation::make(bed.context("AD-1", api), bed.delegate);
  }

  /// The exchanges after the first `skip` (requests the test itself made).
  std::vector<std::string> exchangesAfter(std::size_t skip) {
    auto all = exchanges();
    // If the log is shorter than skip, returns an empty list, so the comparison fails.
    if (all.size() < skip) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()};
  }

  ServiceProcess service;
  test::OperationTestBed bed;
  std::shared_ptr<PeltoAPI> api;
};

TEST_F(OperationServiceTest, AnUnavailableServiceIsAskedAgainAndTheRegistrationSucceeds) {
  // The expected log shows this fault answers a single POST to a path ending in "/devices" with
  // 503, after which the operation asks again and gets 201.
  ASSERT_TRUE(service.addFault({{"status", 503}, {"method", "POST"}, {"path", "/devices$"}}));
  auto operation = RegisterDeviceOperation::make(bed.context("AD-1", api), bed.delegate);
  operation->start();

  ASSERT_TRUE(bed.delegate->waitForCalls(1));
  const auto credential = bed.currentCredential();
  ASSERT_TRUE(credential);
  EXPECT_EQ(bed.delegate->calls(),
            std::vector{succeeded("didRegisterDevice", credential->deviceId())});
  EXPECT_EQ(exchanges(), (std::vector<std::string>{"POST /mobile_apps/app/devices -> 503",
                                                   "POST /mobile_apps/app/devices -> 201"}));
  const auto record = service.device(credential->deviceId());
  ASSERT_TRUE(record);
  // The token the library stored must be the one the service holds for that device.
  EXPECT_EQ((*record)["auth_token"], credential->authToken());
}

TEST_F(OperationServiceTest, AnExpiredTokenIsRenewedOnceAndTheRequestResent) {
  const auto device = registeredDevice();
  ASSERT_TRUE(service.seedMessages(device.deviceId,
                                   json::array({ServiceProcess::sampleMessageJson("m1")})));
  ASSERT_TRUE(service.expireToken(device.deviceId));
  // Taken before start so that only the operation's own exchanges are compared.
  const auto before = exchanges().size();
  auto operation = inbox();
  operation->start();

  ASSERT_TRUE(bed.delegate->waitForCalls(1));
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didGetInboxMessages", "1")});
  const std::string path = "/mobile_apps/app/devices/" + device.deviceId;
  // One renewal: the 401 triggers a PUT to the device path, then the GET is resent and succeeds.
  EXPECT_EQ(exchangesAfter(before),
            (std::vector<std::string>{"GET " + path + "/messages -> 401", "PUT " + path + " -> 200",
                                      "GET " + path + "/messages -> 200"}));
  const auto stored = bed.currentCredential();
  ASSERT_TRUE(stored);
  // The renewed token must differ from the old one and agree across the service, the current
  // credential and the list of all credentials.
  EXPECT_NE(stored->authToken(), device.authToken);
  EXPECT_EQ((*service.device(device.deviceId))["auth_token"], stored->authToken());
  EXPECT_EQ(bed.allCredentials().at(device.deviceId), stored->authToken());
}

TEST_F(OperationServiceTest, ATokenRefusedAfterEveryRenewalEndsTheOperation) {
  const auto device = registeredDevice();
  // "times" 100 keeps the fault active past every renewal the operation may attempt.
  ASSERT_TRUE(service.addFault(
      {{"status", 401}, {"method", "GET"}, {"path", "/messages$"}, {"times", 100}}));
  const auto before = exchanges().size();
  auto operation = inbox();
  operation->start();

  ASSERT_TRUE(bed.delegate->waitForCalls(1));
  EXPECT_EQ(bed.delegate->calls(), std::vector{failedWith("didGetInboxMessages", 1)});
  const std::string path = "/mobile_apps/app/devices/" + device.deviceId;
  std::vector<std::string> expected;
  // Each renewal adds a 401 and a PUT, then one last 401 ends the operation; with a limit of 2
  // that is five exchanges.
  for (int i = 0; i < PeltoQueueConstant::MAX_REAUTHENTICATION; ++i) {
    expected.push_back("GET " + path + "/messages -> 401");
    expected.push_back("PUT " + path + " -> 200");
  }
  expected.push_back("GET " + path + "/messages -> 401");
  EXPECT_EQ(exchangesAfter(before), expected);
}

// The service will never take the revoked credential again, so it is forgotten: the next
// registration makes a new device instead of answering with the dead one.
TEST_F(OperationServiceTest, ARevokedDeviceFailsItsRenewalReportsItAndForgetsTheCredential) {
  const auto device = registeredDevice();
  // With revoke set, the renewal PUT itself is answered 401.
  ASSERT_TRUE(service.expireToken(device.deviceId, /*revoke=*/true));
  const auto before = exchanges().size();
  auto operation = inbox();
  operation->start();

  ASSERT_TRUE(bed.delegate->waitForCalls(1));
  EXPECT_EQ(bed.delegate->calls(), std::vector{failedWith("didGetInboxMessages", 1)});
  const std::string path = "/mobile_apps/app/devices/" + device.deviceId;
  // No GET follows the refused renewal, and the credential is dropped instead of being kept.
  EXPECT_EQ(exchangesAfter(before), (std::vector<std::string>{"GET " + path + "/messages -> 401",
                                                              "PUT " + path + " -> 401"}));
  EXPECT_EQ(bed.currentCredential(), std::nullopt);
}

}  // namespace
}  // namespace pelto
