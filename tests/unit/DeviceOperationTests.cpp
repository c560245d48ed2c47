// SPDX-License-Identifier: MIT
// Device registration, unregistration and update: requests, storage effects, delegate calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "operations/RegisterDeviceOperation.hpp"
#include "operations/UnregisterDeviceOperation.hpp"
#include "operations/UpdateDeviceOperation.hpp"
#include "support/CapturingSystemLog.hpp"
#include "support/OperationTestBed.hpp"

namespace pelto {
namespace {

using test::failedWith;
using test::OperationTestBed;
using test::ScriptedGateway;
using test::succeeded;

constexpr int kOther = 1;
constexpr int kNoCredentials = 2;
const char kZeroId[] = "00000000-0000-0000-0000-000000000000";

class DeviceOperationTest : public ::testing::Test {
 protected:
  std::shared_ptr<RegisterDeviceOperation> registerOperation(std::string advertisingId = "AD-1") {
    return RegisterDeviceOperation::make(bed.context(std::move(advertisingId)), bed.delegate);
  }
  std::shared_ptr<UnregisterDeviceOperation> unregisterOperation() {
    return UnregisterDeviceOperation::make(bed.context(), bed.delegate);
  }
  std::shared_ptr<UpdateDeviceOperation> updateOperation(std::string advertisingId = "AD-1") {
    return UpdateDeviceOperation::make(bed.context(std::move(advertisingId)), bed.delegate, Location{60.17, 24.94});
  }

  OperationTestBed bed;
};

TEST_F(DeviceOperationTest, RegisterSendsTheDeviceWithoutTokenAndKeepsTheCredential) {
  bed.gateway->script({ScriptedGateway::credential("dev-9", "tok-9")});
  auto operation = registerOperation();
  operation->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, HTTPMethod::POST);
  EXPECT_EQ(sent[0].path, "/app/devices");
  EXPECT_FALSE(sent[0].authToken.has_value());
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["device"]["advertising_id"], "AD-1");

  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-9", "tok-9"));
  EXPECT_EQ(bed.allCredentials(), (std::map<std::string, std::string>{{"dev-9", "tok-9"}}));
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didRegisterDevice", "dev-9")});
  EXPECT_TRUE(operation->isFinished());
}

TEST_F(DeviceOperationTest, TheZeroAdvertisingIdentifierIsLeftOutOfRegisterAndUpdate) {
  bed.gateway->script({ScriptedGateway::credential("dev-9", "tok-9"), std::string("{}")});
  registerOperation(kZeroId)->start();
  updateOperation(kZeroId)->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 2U);
  for (const auto& request : sent) {
    EXPECT_TRUE(nlohmann::json::parse(request.body)["device"]["advertising_id"].is_null());
  }
}

TEST_F(DeviceOperationTest, RegisterWithAStoredCredentialSendsNothingAndLogsToTheSystemLog) {
  test::CapturingSystemLog systemLog;
  bed.storeCredential("dev-1", "tok-1");
  auto operation = registerOperation();
  operation->start();

  EXPECT_TRUE(bed.gateway->sent().empty());
  EXPECT_EQ(systemLog.messages(), std::vector<std::string>{"Device already registered!"});
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didRegisterDevice", "dev-1")});
  // Handled as a registration: stored again and recorded.
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-1"));
  EXPECT_EQ(bed.allCredentials(), (std::map<std::string, std::string>{{"dev-1", "tok-1"}}));
  EXPECT_TRUE(operation->isFinished());
}

TEST_F(DeviceOperationTest, ADelegateThatThrowsStillLetsEveryPathFinish) {
  struct ThrowingDelegate final : PeltoAPIDelegate {
    void didRegisterDevice(const std::optional<std::string>&,
                           const std::optional<std::error_code>&) override {
      throw std::runtime_error("host bug");
    }
    void didUpdateDeviceLocation(const std::optional<std::error_code>&) override {
      throw std::runtime_error("host bug");
    }
  };
  const auto throwing = std::make_shared<ThrowingDelegate>();
  const std::string dropped = "PeltoPush: an exception thrown by a callback was dropped";
  struct Case {
    const char* what;
    bool credentialStored;
    std::function<std::shared_ptr<platform::Operation>(OperationTestBed&)> make;
  };
  const Case cases[] = {
      {"already registered, answered on the starting thread", true,
       [&](OperationTestBed& b) {
         return RegisterDeviceOperation::make(b.context(), throwing);
       }},
      {"service answer", true,
       [&](OperationTestBed& b) {
         b.gateway->script({std::string("{}")});
         return UpdateDeviceOperation::make(b.context(), throwing,
                                            Location{1, 2});
       }},
      {"failed precondition", false,
       [&](OperationTestBed& b) {
         return UpdateDeviceOperation::make(b.context(), throwing,
                                            Location{1, 2});
       }},
  };
  for (const auto& c : cases) {
    OperationTestBed local;
    test::CapturingSystemLog systemLog;
    if (c.credentialStored) local.storeCredential("dev-1", "tok-1");
    auto operation = c.make(local);
    EXPECT_NO_THROW(operation->start()) << c.what;
    EXPECT_TRUE(operation->isFinished()) << c.what;
    const auto messages = systemLog.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), dropped), messages.end()) << c.what;
  }
}

TEST_F(DeviceOperationTest, FailedRegistrationsStoreNothingAndReportTheError) {
  struct Case {
    ScriptedGateway::Answer answer;
    int code;
  };
  // A refused registration re-authenticates, finds no credential and reports that.
  for (const Case& c : {Case{ResourceError::invalidResponse(422, "bad"), kOther},
                        Case{ResourceError::unauthorized(), kNoCredentials},
                        Case{std::string("{\"device\": {}}"), kOther}}) {
    OperationTestBed local;
    local.gateway->script({c.answer});
    auto operation = RegisterDeviceOperation::make(local.context(), local.delegate);
    operation->start();
    EXPECT_EQ(local.gateway->sent().size(), 1U);
    EXPECT_FALSE(local.currentCredential());
    EXPECT_EQ(local.delegate->calls(), std::vector{failedWith("didRegisterDevice", c.code)});
    EXPECT_TRUE(operation->isFinished());
  }
}

TEST_F(DeviceOperationTest, RegisterAndUnregisterResendUpToThreeTimesButUpdateNever) {
  bed.storeCredential("dev-1", "tok-1");
  bed.gateway->script(std::vector<ScriptedGateway::Answer>(4, ResourceError::unreachable()));
  unregisterOperation()->start();
  EXPECT_EQ(bed.gateway->sent().size(), 4U);

  bed.gateway->script({ResourceError::unreachable()});
  updateOperation()->start();
  EXPECT_EQ(bed.gateway->sent().size(), 5U);
  EXPECT_EQ(bed.delegate->calls(), (std::vector{failedWith("didUnregisterDevice", kOther),
                                                failedWith("didUpdateDeviceLocation", kOther)}));

  test::OperationTestBed fresh;
  fresh.gateway->script(std::vector<ScriptedGateway::Answer>(4, ResourceError::unreachable()));
  RegisterDeviceOperation::make(fresh.context(), fresh.delegate)
      ->start();
  EXPECT_EQ(fresh.gateway->sent().size(), 4U);
}

TEST_F(DeviceOperationTest, UnregisterClearsTheCredentialAndThePushFlag) {
  bed.storeCredential("dev-1", "tok-1");
  bed.credentials->addCredential(PeltoCredential("dev-1", "tok-1"));
  bed.storePushToken("push-1");
  OperationTestBed::setPushFlag(true);
  bed.gateway->script({std::string("{}")});
  auto operation = unregisterOperation();
  operation->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, HTTPMethod::DELETE);
  EXPECT_EQ(sent[0].path, "/app/devices/dev-1");
  EXPECT_EQ(sent[0].authToken, "tok-1");
  EXPECT_FALSE(bed.currentCredential());
  EXPECT_EQ(bed.allCredentials().size(), 1U);  // the list of all credentials is kept
  EXPECT_FALSE(OperationTestBed::pushFlag());
  EXPECT_EQ(bed.storage->get(LocalStorageKeys::pushToken), "push-1");
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didUnregisterDevice")});
}

TEST_F(DeviceOperationTest, AFailedUnregisterChangesNothing) {
  bed.storeCredential("dev-1", "tok-1");
  OperationTestBed::setPushFlag(true);
  bed.gateway->script({ResourceError::invalidResponse(404, "gone")});
  unregisterOperation()->start();

  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-1"));
  EXPECT_TRUE(OperationTestBed::pushFlag());
  EXPECT_EQ(bed.delegate->calls(), std::vector{failedWith("didUnregisterDevice", kOther)});
}

TEST_F(DeviceOperationTest, UnregisterAndUpdateNeedACredential) {
  unregisterOperation()->start();
  updateOperation()->start();
  EXPECT_TRUE(bed.gateway->sent().empty());
  EXPECT_EQ(bed.delegate->calls(),
            (std::vector{failedWith("didUnregisterDevice", kNoCredentials),
                         failedWith("didUpdateDeviceLocation", kNoCredentials)}));
}

TEST_F(DeviceOperationTest, UnregisterAnsweredAfterItsReleaseStillDropsThePushFlagButTellsNobody) {
  bed.storeCredential("dev-1", "tok-1");
  OperationTestBed::setPushFlag(true);
  auto operation = unregisterOperation();
  operation->start();
  operation.reset();
  ASSERT_TRUE(bed.gateway->answerHeld(std::string("{}")));

  EXPECT_FALSE(OperationTestBed::pushFlag());
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-1"));  // only while it exists
  EXPECT_TRUE(bed.delegate->calls().empty());
}

TEST_F(DeviceOperationTest, RegisterAndUpdateAnsweredAfterTheirReleaseDoNothing) {
  auto registering = registerOperation();
  registering->start();
  registering.reset();
  ASSERT_TRUE(bed.gateway->answerHeld(ScriptedGateway::credential("dev-9", "tok-9")));
  EXPECT_FALSE(bed.currentCredential());

  bed.storeCredential("dev-1", "tok-1");
  auto updating = updateOperation();
  updating->start();
  updating.reset();
  ASSERT_TRUE(bed.gateway->answerHeld(std::string("{}")));
  EXPECT_TRUE(bed.delegate->calls().empty());
}

TEST_F(DeviceOperationTest, AnUpdateWithALocationThatIsNoNumberSendsNothingAndFails) {
  // JSON has no NaN or infinity: the request would otherwise go out without a body.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Location location : {Location{nan, 1}, Location{1, inf}, Location{-inf, nan}}) {
    OperationTestBed local;
    local.storeCredential("dev-1", "tok-1");
    auto operation =
        UpdateDeviceOperation::make(local.context(), local.delegate, location);
    operation->start();
    EXPECT_TRUE(local.gateway->sent().empty());
    EXPECT_EQ(local.delegate->calls(), std::vector{failedWith("didUpdateDeviceLocation", kOther)});
    EXPECT_TRUE(operation->isFinished());
  }
}

TEST_F(DeviceOperationTest, UpdateSendsTheLocationWithTheCurrentDevice) {
  bed.storeCredential("dev-1", "tok-1");
  bed.gateway->script({std::string("{}")});
  updateOperation()->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, HTTPMethod::PATCH);
  EXPECT_EQ(sent[0].path, "/app/devices/dev-1");
  const auto location = nlohmann::json::parse(sent[0].body)["device"]["location"];
  EXPECT_DOUBLE_EQ(location["latitude"].get<double>(), 60.17);
  EXPECT_DOUBLE_EQ(location["longitude"].get<double>(), 24.94);
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didUpdateDeviceLocation")});
}

TEST_F(DeviceOperationTest, AResentUnregisterCarriesTheReauthenticatedDeviceIdentifier) {
  bed.storeCredential("dev-old", "tok-old");
  bed.gateway->script({ResourceError::unauthorized(),
                       ScriptedGateway::credential("dev-new", "tok-new"), std::string("{}")});
  unregisterOperation()->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[2].path, "/app/devices/dev-new");
  EXPECT_EQ(sent[2].authToken, "tok-new");
  EXPECT_FALSE(bed.currentCredential());
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didUnregisterDevice")});
}

}  // namespace
}  // namespace pelto

namespace pelto {
namespace {

// A store that takes no write (a full disk): the outcome the host hears matches what is stored.
TEST_F(DeviceOperationTest, CredentialWritesTheStoreRefusesAreReportedAsFailures) {
  bed.storage->rejectWrites = true;
  bed.gateway->script({ScriptedGateway::credential("dev-9", "tok-9")});
  registerOperation()->start();
  EXPECT_FALSE(bed.currentCredential());

  bed.storage->rejectWrites = false;
  bed.storeCredential("dev-1", "tok-1");
  bed.storage->rejectWrites = true;
  bed.gateway->script({std::string("{}")});
  unregisterOperation()->start();
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-1"));

  EXPECT_EQ(bed.delegate->calls(), (std::vector{failedWith("didRegisterDevice", kOther),
                                                failedWith("didUnregisterDevice", kOther)}));
}

}  // namespace
}  // namespace pelto
