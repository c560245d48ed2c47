// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tracking/AppObserver.hpp"
#include "support/RecordingEventTracker.hpp"
#include "pelto/platform/Notification.hpp"
#include "pelto/platform/NotificationCenter.hpp"

using nlohmann::json;
using pelto::AppObserver;
using pelto::TrackedEventType;
using pelto::platform::applicationDidBecomeActiveNotification;
using pelto::platform::currentDate;
using pelto::platform::NotificationCenter;
using pelto::test::RecordingEventTracker;

namespace {

// The default tracked types, launch before clickthru, which is the order the events come out in
// the tests below.
const std::vector<TrackedEventType> kBoth{TrackedEventType::launch, TrackedEventType::clickthru};

// Each test has a centre of its own, so that it hears no other test's activations.
struct Observed {
  // The threshold 1.0 is what clickthruThreshold() reports in the first test. The centre and
  // tracker are declared before the observer, so both exist when it is constructed, and the
  // observer is destroyed before the centre it listens to.
  explicit Observed(std::vector<TrackedEventType> types = kBoth)
      : observer(std::move(types), 1.0, center) {
    observer.setEventTracker(tracker);
  }
  void activate() { center.post(applicationDidBecomeActiveNotification); }
  // Hands a payload over the way a push arrives: it becomes the observer's lastNotification until
  // the next activation consumes it, stamped with the current date.
  void push(json userInfo) {
    observer.setLastNotification(AppObserver::PushRecord{std::move(userInfo), currentDate()});
  }

  NotificationCenter center;
  std::shared_ptr<RecordingEventTracker> tracker = std::make_shared<RecordingEventTracker>();
  AppObserver observer;
};

// Reduces recorded events to their type names, so the expectations compare plain strings.
std::vector<std::string> typeNames(const std::vector<pelto::Event>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.emplace_back(event.eventType().name());
  return names;
}

}  // namespace

// A bare activation gives exactly one track call with one launch event, sent without a completion;
// the uuid is the 36-character hyphenated text form.
TEST(AppObserver, ActivationWithoutPayloadTracksOneLaunchWithEmptyProperties) {
  Observed o;
  EXPECT_EQ(o.observer.clickthruThreshold(), 1.0);
  EXPECT_FALSE(o.observer.lastNotification());
  o.activate();
  const auto calls = o.tracker->calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].events.size(), 1u);
  EXPECT_FALSE(calls[0].withCompletion);
  const auto& launch = calls[0].events[0];
  EXPECT_EQ(launch.eventType(), TrackedEventType::launch);
  EXPECT_EQ(launch.properties(), json::object());
  EXPECT_EQ(launch.uuid().size(), 36u);
}

TEST(AppObserver, PayloadGivesLaunchThenClickthruWithTopLevelMessageUidWinning) {
  Observed o;
  // The top-level message_uid overrides the one inside client_app_data, the other client_app_data
  // keys are carried over, and aps is not copied into the properties.
  o.push({{"message_uid", "m1"},
          {"client_app_data", {{"a", "b"}, {"message_uid", "inner"}}},
          {"aps", {{"alert", "hi"}}}});
  o.activate();
  auto calls = o.tracker->calls();
  // Launch and clickthru go out in two separate track calls, one event each, with distinct uuids.
  ASSERT_EQ(calls.size(), 2u);  // each event on its own
  ASSERT_EQ(calls[1].events.size(), 1u);
  EXPECT_EQ(typeNames(o.tracker->events()), (std::vector<std::string>{"launch", "clickthru"}));
  EXPECT_EQ(calls[1].events[0].properties(), (json{{"a", "b"}, {"message_uid", "m1"}}));
  EXPECT_NE(calls[0].events[0].uuid(), calls[1].events[0].uuid());
  EXPECT_FALSE(o.observer.lastNotification());

  // With the payload consumed the second activation gives a launch only.
  o.activate();  // the payload was consumed
  EXPECT_EQ(typeNames(o.tracker->events()), (std::vector<std::string>{"launch", "clickthru", "launch"}));
}

TEST(AppObserver, TwoPayloadsBeforeOneActivationGiveOneClickthruFromTheSecond) {
  Observed o;
  // Only the newest hand-over is kept: the second push replaces the first before the activation
  // reads it.
  o.push({{"message_uid", "first"}});
  o.push({{"message_uid", "second"}});
  o.activate();
  const auto events = o.tracker->events();
  ASSERT_EQ(typeNames(events), (std::vector<std::string>{"launch", "clickthru"}));
  EXPECT_EQ(events[1].properties(), (json{{"message_uid", "second"}}));
}

TEST(AppObserver, PropertiesIgnoreValuesOfTheWrongKind) {
  struct Case {
    const char* name;
    json userInfo;
    json properties;
  };
  // A payload that is not an object gives empty properties; a client_app_data that is not an
  // object is dropped while a string message_uid is still kept, and a message_uid that is not a
  // string is dropped while client_app_data is kept.
  const std::vector<Case> cases{
      {"nothing of interest", {{"aps", {{"badge", 1}}}}, json::object()},
      {"not an object at all", json("text"), json::object()},
      {"null payload", json(nullptr), json::object()},
      {"client_app_data a string", {{"client_app_data", "x"}, {"message_uid", "m"}}, {{"message_uid", "m"}}},
      {"client_app_data a list", {{"client_app_data", json::array({1})}}, json::object()},
      {"message_uid a number", {{"client_app_data", {{"k", 2}}}, {"message_uid", 7}}, {{"k", 2}}},
      {"nested data kept whole", {{"client_app_data", {{"wallet", "u"}, {"n", {{"x", true}}}}}},
       {{"wallet", "u"}, {"n", {{"x", true}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tracking clickthru only, so the one expected event is the clickthru built from the payload.
    Observed o({TrackedEventType::clickthru});
    o.push(c.userInfo);
    o.activate();
    const auto events = o.tracker->events();
    ASSERT_EQ(typeNames(events), (std::vector<std::string>{"clickthru"}));
    EXPECT_EQ(events[0].properties(), c.properties);
  }
}

TEST(AppObserver, OnlyTrackedTypesAreCreatedAndThePayloadIsClearedEitherWay) {
  struct Case {
    const char* name;
    std::vector<TrackedEventType> types;
    bool withPayload;
    std::vector<std::string> expected;
  };
  // An untracked clickthru creates nothing, undefined is never created, and a launch listed twice
  // still gives one launch event.
  const std::vector<Case> cases{
      {"clickthru only, no payload", {TrackedEventType::clickthru}, false, {}},
      {"clickthru only, payload", {TrackedEventType::clickthru}, true, {"clickthru"}},
      {"launch only, payload discarded", {TrackedEventType::launch}, true, {"launch"}},
      {"nothing tracked", {}, true, {}},
      {"undefined is never created", {TrackedEventType::undefined}, true, {}},
      {"duplicates create one each", {TrackedEventType::launch, TrackedEventType::launch}, false, {"launch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Observed o(c.types);
    if (c.withPayload) o.push({{"message_uid", "m"}});
    o.activate();
    EXPECT_EQ(typeNames(o.tracker->events()), c.expected);
    // In every case the activation clears the payload, whether or not a clickthru was created from
    // it.
    EXPECT_FALSE(o.observer.lastNotification());
  }
}

// A launch-only observer drops the payload at the first activation, so the second one does not
// turn it into a clickthru either.
TEST(AppObserver, LaunchOnlyObserverDiscardsThePayloadForGood) {
  Observed o({TrackedEventType::launch});
  o.push({{"message_uid", "m"}});
  o.activate();
  o.activate();
  EXPECT_EQ(typeNames(o.tracker->events()), (std::vector<std::string>{"launch", "launch"}));
}

TEST(AppObserver, WithoutTrackerEventsAreDroppedAndThePayloadStillConsumed) {
  Observed o;
  // With no tracker the events go nowhere, yet the activation still consumes the payload.
  o.observer.setEventTracker({});
  o.push({{"message_uid", "m"}});
  o.activate();
  EXPECT_FALSE(o.observer.lastNotification());

  // A tracker that went away is no tracker.
  auto gone = std::make_shared<RecordingEventTracker>();
  o.observer.setEventTracker(gone);
  gone.reset();
  // The observer keeps no tracker alive: once its last shared owner is gone, eventTracker()
  // reports none.
  EXPECT_EQ(o.observer.eventTracker(), nullptr);
  o.activate();
  // o.tracker was replaced at the start of this test, so it recorded nothing from either
  // activation.
  EXPECT_TRUE(o.tracker->events().empty());
}

TEST(AppObserver, StopsListeningWhenDestroyed) {
  NotificationCenter center;
  auto tracker = std::make_shared<RecordingEventTracker>();
  {
    // The observer subscribes itself to the centre on construction; its scope ends before the
    // second post.
    AppObserver observer(kBoth, 1.0, center);
    observer.setEventTracker(tracker);
    center.post(applicationDidBecomeActiveNotification);
  }
  center.post(applicationDidBecomeActiveNotification);  // would touch a destroyed observer
  // Only the post made while the observer lived reached the tracker.
  EXPECT_EQ(tracker->events().size(), 1u);
}

TEST(AppObserver, OtherNotificationsAreIgnored) {
  Observed o;
  // Any other notification name is ignored; only applicationDidBecomeActiveNotification triggers
  // tracking.
  o.center.post("SomethingElse");
  EXPECT_TRUE(o.tracker->events().empty());
}

// Payloads handed over on one thread while another posts activations: each payload is reported
// at most once, and the last one, handed over before the final activation, is reported.
TEST(AppObserver, PayloadHandedOverDuringActivationsIsNeverReportedTwice) {
  // Clickthru only, so every recorded event carries a payload's message_uid and duplicates can be
  // detected.
  Observed o({TrackedEventType::clickthru});
  constexpr int kRounds = 300;
  // The pusher races the main thread's activations, so hand-overs and the taking of the payload
  // interleave in any order.
  std::thread pusher([&] {
    for (int i = 0; i < kRounds; ++i) o.push({{"message_uid", std::to_string(i)}});
  });
  for (int i = 0; i < kRounds; ++i) o.activate();
  pusher.join();
  // After the join no hand-over can race, so this payload must be the one the final activation
  // reports.
  o.push({{"message_uid", "last"}});
  o.activate();

  std::set<std::string> seen;
  for (const auto& event : o.tracker->events()) {
    const auto uid = event.properties().at("message_uid").get<std::string>();
    EXPECT_TRUE(seen.insert(uid).second) << uid << " reported twice";
  }
  EXPECT_TRUE(seen.count("last"));
}

// The facade that owns the observer may lose its last owner during the very hand-over (the host
// configured anew meanwhile); the handler must then not touch the destroyed observer.
TEST(AppObserver, TrackerMayReleaseTheObserverDuringTheHandOver) {
  // A tracker that also owns the observer and destroys it from inside track, at the first
  // hand-over, which is the launch.
  struct Owner final : pelto::EventTracker {
    using EventTracker::track;
    void track(const std::vector<pelto::Event>& events, Completion) override {
      types.emplace_back(events.at(0).eventType().name());
      // Destroys the AppObserver while its activation handler is still on the stack.
      observer.reset();
    }
    std::unique_ptr<AppObserver> observer;
    std::vector<std::string> types;
  };
  NotificationCenter center;
  auto owner = std::make_shared<Owner>();
  owner->observer = std::make_unique<AppObserver>(kBoth, 1.0, center);
  owner->observer->setEventTracker(owner);
  // Even an empty object payload makes a clickthru, with empty properties.
  owner->observer->setLastNotification(AppObserver::PushRecord{json::object(), currentDate()});
  center.post(applicationDidBecomeActiveNotification);
  // The launch hand-over released the observer, and the clickthru went out after that without
  // touching it.
  EXPECT_FALSE(owner->observer);
  // The payload was taken before the first hand-over, so the clickthru still goes out.
  EXPECT_EQ(owner->types, (std::vector<std::string>{"launch", "clickthru"}));
}
