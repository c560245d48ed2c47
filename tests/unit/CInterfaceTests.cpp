// SPDX-License-Identifier: MIT
// The C interface's edge, without a service: exceptions become statuses, the delegate bridge
// reads only what a host's struct has and releases it once, inbox handles outlive the callback.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "capi/Boundary.hpp"
#include "capi/DelegateBridge.hpp"
#include "pelto/MessageCollection.hpp"
#include "pelto/PeltoError.hpp"
#include "pelto/pelto.h"
#include "support/CapturingSystemLog.hpp"

namespace pelto::test {
namespace {

TEST(CInterfaceBoundary, NothingThrownCrossesIt) {
  CapturingSystemLog log;
  EXPECT_EQ(capi::guarded("f", [] { return PELTO_STATUS_OK; }), PELTO_STATUS_OK);
  EXPECT_EQ(capi::guarded("f", []() -> pelto_status { throw std::runtime_error("broken"); }), PELTO_STATUS_FAILED);
  EXPECT_EQ(capi::guarded("f", []() -> pelto_status { throw std::bad_alloc(); }), PELTO_STATUS_FAILED);
  EXPECT_EQ(capi::guarded("f", []() -> pelto_status { throw 7; }), PELTO_STATUS_FAILED);
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "f: broken");
}

TEST(CInterfaceBoundary, TimeOutsAreClampedSoThatNoClockOverflows) {
  EXPECT_EQ(capi::timeout(-1).count(), 0);
  EXPECT_EQ(capi::timeout(1500).count(), 1500);
  EXPECT_EQ(capi::timeout(INT64_MAX), std::chrono::hours(24 * 30));
}

/// What the bridge's callbacks heard, through a C struct.
struct Heard {
  std::vector<std::string> calls;
  int releases = 0;
  pelto_messages* kept = nullptr;
};

pelto_delegate recordingDelegate(Heard& heard) {
  pelto_delegate d{};
  d.size = sizeof d;
  d.user_data = &heard;
  d.did_register_device = [](void* user, const char* id, const pelto_error* error) {
    static_cast<Heard*>(user)->calls.push_back(std::string("device ") + (id ? id : "-") + " " +
                                               (error ? std::string(error->domain) + "/" + error->message : "-"));
  };
  d.did_get_inbox_messages = [](void* user, pelto_messages* messages, const pelto_error* error) {
    auto& heard = *static_cast<Heard*>(user);
    heard.calls.push_back("inbox " + std::to_string(pelto_messages_count(messages)) + (error ? " error" : ""));
    if (messages) heard.kept = pelto_messages_retain(messages);
  };
  d.release = [](void* user) { ++static_cast<Heard*>(user)->releases; };
  return d;
}

TEST(CInterfaceDelegate, CallsTheHostsCallbacksAndReleasesOnce) {
  Heard heard;
  {
    auto bridge = std::make_shared<capi::DelegateBridge>(recordingDelegate(heard));
    std::shared_ptr<PeltoAPIDelegate> held = bridge;  // as a command holds it
    bridge->didRegisterDevice("d-1", std::nullopt);
    bridge->didRegisterDevice(std::nullopt, PeltoError::noCredentials().errorCode());
    bridge->didUnregisterDevice(std::nullopt);  // left out by the host: nothing
    bridge->didGetInboxMessages(
        std::make_shared<MessageCollection>(std::vector<nlohmann::json>{
            {{"message_uid", "m"}, {"title", "t"}, {"subtitle", "s"}, {"detail", "d"}, {"read_status", 0},
             {"images", {{"icon", "i"}, {"main", "m"}}}, {"extra_data", nlohmann::json::object()}}}),
        std::nullopt);
    bridge->didGetInboxMessages(nullptr, PeltoError::other("down").errorCode());
    bridge.reset();
    EXPECT_EQ(heard.releases, 0) << "released while a command still holds it";
  }
  EXPECT_EQ(heard.releases, 1);
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"device d-1 -", "device - PeltoPush.PeltoError/noCredentials",
                                                   "inbox 1", "inbox 0 error"}));
  // Retained in the callback, the collection outlives it and the bridge.
  ASSERT_NE(heard.kept, nullptr);
  EXPECT_STREQ(pelto_message_uid(pelto_messages_at(heard.kept, 0)), "m");
  pelto_messages_release(heard.kept);
}

TEST(CInterfaceDelegate, ReadsOnlyTheMembersAShorterStructHas) {
  Heard heard;
  auto given = recordingDelegate(heard);
  given.size = offsetof(pelto_delegate, did_get_inbox_messages);  // as an older header would
  {
    capi::DelegateBridge bridge(given);
    bridge.didRegisterDevice("d-1", std::nullopt);
    bridge.didGetInboxMessages(nullptr, PeltoError::other("down").errorCode());
  }
  EXPECT_EQ(heard.calls, std::vector<std::string>{"device d-1 -"});
  EXPECT_EQ(heard.releases, 0) << "release lies beyond the host's struct";
}

}  // namespace
}  // namespace pelto::test
