// SPDX-License-Identifier: MIT
// Push registration, event batches and the inbox: preconditions, storage effects, callbacks.

#include <gtest/gtest.h>

#include "operations/EventOperation.hpp"
#include "operations/InboxMessagesOperation.hpp"
#include "operations/RegisterPushOperation.hpp"
#include "operations/UnregisterDeviceOperation.hpp"
#include "operations/UnregisterPushOperation.hpp"
#include "support/EventUUIDs.hpp"
#include "support/OperationTestBed.hpp"

namespace pelto {
namespace {

using test::failedWith;
using test::OperationTestBed;
using test::ScriptedGateway;
using test::succeeded;
using test::uuids;

// These codes are compared with the error values the delegate reports.
constexpr int kOther = 1;
constexpr int kNoCredentials = 2;
constexpr int kNoPushToken = 3;
// An empty JSON object serves as a successful answer body.
const ScriptedGateway::Answer kAccepted = std::string("{}");

class PushOperationTest : public ::testing::Test {
 protected:
  std::shared_ptr<RegisterPushOperation> registerPush() {
    return RegisterPushOperation::make(bed.context(), bed.storage, bed.delegate);
  }
  std::shared_ptr<UnregisterPushOperation> unregisterPush() {
    return UnregisterPushOperation::make(bed.context(), bed.storage, bed.delegate);
  }

  OperationTestBed bed;
};

// A missing token fails with kNoPushToken whether or not a credential is stored; a credential is
// only asked for once a token exists.
TEST_F(PushOperationTest, ThePushTokenIsCheckedBeforeTheCredential) {
  struct Case {
    std::optional<std::string> token;
    bool credential;
    int code;
  };
  for (const Case& c :
       {Case{std::nullopt, false, kNoPushToken}, Case{std::nullopt, true, kNoPushToken},
        Case{"push-1", false, kNoCredentials}}) {
    // Each case uses a fresh bed, so the gateway and the delegate's call list start empty.
    OperationTestBed local;
    if (c.token) local.storePushToken(*c.token);
    if (c.credential) local.storeCredential("dev-1", "tok-1");
    RegisterPushOperation::make(local.context(), local.storage, local.delegate)
        ->start();
    UnregisterPushOperation::make(local.context(), local.storage, local.delegate)
        ->start();
    // No case sends a request, and neither operation sets the push flag.
    EXPECT_TRUE(local.gateway->sent().empty());
    EXPECT_EQ(local.delegate->calls(), (std::vector{failedWith("didRegisterPush", c.code),
                                                    failedWith("didUnregisterPush", c.code)}));
    EXPECT_FALSE(OperationTestBed::pushFlag());
  }
}

TEST_F(PushOperationTest, RegisterSendsTheStoredTokenEvenWhenEmptyAndSetsTheFlag) {
  bed.storeCredential("dev-1", "tok-1");
  // The empty token shows that only the token's presence is checked, not its content.
  for (const std::string token : {"push-1", ""}) {
    bed.storePushToken(token);
    // One accepted answer is scripted per iteration.
    bed.gateway->script({kAccepted});
    registerPush()->start();
    const auto sent = bed.gateway->sent().back();
    EXPECT_EQ(sent.method, HTTPMethod::POST);
    EXPECT_EQ(sent.path, "/app/devices/dev-1/push_registration");
    EXPECT_EQ(sent.authToken, "tok-1");
    // The stored token goes into device.push_token unchanged, including when it is "".
    EXPECT_EQ(nlohmann::json::parse(sent.body)["device"]["push_token"], token);
  }
  EXPECT_EQ(OperationTestBed::pushFlag(), platform::Value(true));
  EXPECT_EQ(bed.delegate->calls(),
            (std::vector{succeeded("didRegisterPush"), succeeded("didRegisterPush")}));
}

TEST_F(PushOperationTest, UnregisterRemovesTheFlagAndRegisterSetsItAgain) {
  bed.storeCredential("dev-1", "tok-1");
  bed.storePushToken("push-1");
  OperationTestBed::setPushFlag(true);
  // Two answers are scripted: one for unregister and one for the register that follows.
  bed.gateway->script({kAccepted, kAccepted});
  unregisterPush()->start();
  EXPECT_EQ(bed.gateway->sent().back().method, HTTPMethod::DELETE);
  EXPECT_EQ(bed.gateway->sent().back().path, "/app/devices/dev-1/push_registration");
  EXPECT_FALSE(OperationTestBed::pushFlag());
  // Unregister clears only the flag and leaves the stored token untouched.
  EXPECT_EQ(bed.storage->get(LocalStorageKeys::pushToken), "push-1");  // the token is not touched

  registerPush()->start();
  EXPECT_EQ(OperationTestBed::pushFlag(), platform::Value(true));
  EXPECT_EQ(bed.delegate->calls(),
            (std::vector{succeeded("didUnregisterPush"), succeeded("didRegisterPush")}));
}

TEST_F(PushOperationTest, FailuresLeaveTheFlagAsItWas) {
  bed.storeCredential("dev-1", "tok-1");
  bed.storePushToken("push-1");
  OperationTestBed::setPushFlag(true);
  // Unregister gets an invalid response and register gets no data; both reach the delegate as
  // kOther.
  bed.gateway->script({ResourceError::invalidResponse(500 + 22, "no"), ResourceError::noData()});
  unregisterPush()->start();
  EXPECT_EQ(OperationTestBed::pushFlag(), platform::Value(true));

  // The flag is set to false first, so register's failure shows as the flag left unchanged.
  OperationTestBed::setPushFlag(false);
  registerPush()->start();
  EXPECT_EQ(OperationTestBed::pushFlag(), platform::Value(false));
  EXPECT_EQ(bed.delegate->calls(), (std::vector{failedWith("didUnregisterPush", kOther),
                                                failedWith("didRegisterPush", kOther)}));
}

TEST_F(PushOperationTest, AnswersAfterReleaseStillChangeTheFlagButCallNoDelegate) {
  bed.storeCredential("dev-1", "tok-1");
  bed.storePushToken("push-1");
  auto registering = registerPush();
  registering->start();
  registering.reset();
  // answerHeld answers a request whose operation was already released.
  ASSERT_TRUE(bed.gateway->answerHeld(kAccepted));
  // The flag still changes, so the storage update does not depend on the operation object staying
  // alive.
  EXPECT_EQ(OperationTestBed::pushFlag(), platform::Value(true));

  auto unregistering = unregisterPush();
  unregistering->start();
  unregistering.reset();
  ASSERT_TRUE(bed.gateway->answerHeld(kAccepted));
  EXPECT_FALSE(OperationTestBed::pushFlag());
  // Neither released operation called the delegate.
  EXPECT_TRUE(bed.delegate->calls().empty());
}

TEST_F(PushOperationTest, ADelegateWithOneCallbackHearsOnlyThatOne) {
  // Only didRegisterPush is overridden; -1 records a success, where no error is passed.
  struct OnlyRegisterPush final : PeltoAPIDelegate {
    void didRegisterPush(const std::optional<std::error_code>& error) override {
      heard.push_back(error ? error->value() : -1);
    }
    std::vector<int> heard;
  };
  auto delegate = std::make_shared<OnlyRegisterPush>();
  bed.storeCredential("dev-1", "tok-1");
  bed.storePushToken("push-1");
  bed.gateway->script({kAccepted, kAccepted});
  // This operation shares the delegate but calls a callback it does not override, so it adds
  // nothing to `heard`.
  auto unregistering =
      UnregisterDeviceOperation::make(bed.context(), delegate);
  auto registering = RegisterPushOperation::make(bed.context(), bed.storage, delegate);
  registering->start();
  unregistering->start();

  // The single -1 is register's success.
  EXPECT_EQ(delegate->heard, std::vector<int>{-1});
  EXPECT_TRUE(registering->isFinished());
  EXPECT_TRUE(unregistering->isFinished());
}

class EventOperationTest : public ::testing::Test {
 protected:
  // `order` records whether the queue's track completion ("track") or the caller's completion
  // ("completion") ran first.
  struct Record {
    std::vector<std::string> order;
    std::vector<PeltoResult<std::vector<Event>>> completions;
  };

  std::shared_ptr<EventOperation> eventOperation(std::vector<Event> events,
                                                 bool withCompletion = true) {
    EventOperation::Completion completion;
    if (withCompletion) {
      // The lambdas capture the shared record, not the fixture.
      completion = [record = record](PeltoResult<std::vector<Event>> result) {
        record->update([&](Record& r) {
          r.order.push_back("completion");
          r.completions.push_back(std::move(result));
        });
      };
    }
    // The last argument is the queue's track completion. It asserts success, because a track call
    // is expected only for an accepted batch.
    return EventOperation::make(bed.context(), completion,
                                std::move(events), [record = record](PeltoResult<NoResult> result) {
                                  EXPECT_TRUE(result.isSuccess());
                                  record->update([](Record& r) { r.order.push_back("track"); });
                                });
  }

  static Event event(TrackedEventType type, std::string uuid) {
    return Event(type, std::move(uuid), platform::Date(), nlohmann::json::object());
  }

  OperationTestBed bed;
  std::shared_ptr<test::Watched<Record>> record = std::make_shared<test::Watched<Record>>();
};

TEST_F(EventOperationTest, RefusedBatchesSendNothingAndCompleteOnceWithTheReason) {
  struct Case {
    std::vector<Event> events;
    bool credential;
    PeltoError error;
  };
  // The cases are an empty list (noEvents), mixed types (tooManyEventTypes) and a missing
  // credential (noCredentials). Each sends nothing, never tracks and completes once with a
  // failure.
  const std::vector<Case> cases{
      {{}, true, PeltoError::noEvents()},
      {{event(TrackedEventType::launch, "A"), event(TrackedEventType::clickthru, "B")},
       true,
       PeltoError::tooManyEventTypes()},
      {{event(TrackedEventType::launch, "A")}, false, PeltoError::noCredentials()},
  };
  for (const auto& c : cases) {
    OperationTestBed local;
    if (c.credential) local.storeCredential("dev-1", "tok-1");
    auto outcome = std::make_shared<test::Watched<Record>>();
    auto operation = EventOperation::make(local.context(), [outcome](PeltoResult<std::vector<Event>> result) {
          outcome->update([&](Record& r) { r.completions.push_back(std::move(result)); });
        },
        c.events,
        [outcome](PeltoResult<NoResult>) {
          outcome->update([](Record& r) { r.order.push_back("track"); });
        });
    operation->start();
    EXPECT_TRUE(local.gateway->sent().empty());
    EXPECT_TRUE(outcome->get().order.empty());
    EXPECT_EQ(outcome->get().completions,
              std::vector{PeltoResult<std::vector<Event>>::failure(c.error)});
    EXPECT_TRUE(operation->isFinished());
  }
}

TEST_F(EventOperationTest, AcceptedBatchTellsTheQueueFirstThenTheCallerWithTheSameEvents) {
  bed.storeCredential("dev-1", "tok-1");
  const std::vector<Event> events{event(TrackedEventType::clickthru, "A"),
                                  event(TrackedEventType::clickthru, "B")};
  bed.gateway->script({std::string("{\"accepted\": 2}")});
  eventOperation(events)->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].path, "/app/devices/dev-1/events");
  // The X-Event-Type header names the batch's single type.
  EXPECT_EQ(sent[0].headers.at("X-Event-Type"), "clickthru");
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["events"].size(), 2U);
  const auto result = record->get();
  // The queue is told before the caller.
  EXPECT_EQ(result.order, (std::vector<std::string>{"track", "completion"}));
  ASSERT_EQ(result.completions.size(), 1U);
  ASSERT_TRUE(result.completions[0].isSuccess());
  const auto& delivered = result.completions[0].value();
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered[0].uuid(), "A");
  EXPECT_EQ(delivered[1].uuid(), "B");
}

// A newer batch of the same type takes the place of a waiting operation's batch: one request
// carries it, only the newer batch's queue completion runs (the replaced batch's events are in
// it), and every caller hears of the batch that was sent. Once started, the batch is fixed.
TEST_F(EventOperationTest, ANewerBatchTakesTheWaitingOperationsPlaceUntilItStarts) {
  bed.storeCredential("dev-1", "tok-1");
  bed.gateway->script({kAccepted});
  auto operation = eventOperation({event(TrackedEventType::launch, "A")});
  std::vector<std::string> tracked;
  std::vector<PeltoResult<std::vector<Event>>> second;
  // If the batch is taken, join checks that the vector was moved out and the track completion
  // consumed; if refused, both stay with the caller.
  auto join = [&](std::vector<Event> batch, bool withCompletion) {
    EventOperation::Completion completion;
    if (withCompletion) completion = [&](PeltoResult<std::vector<Event>> r) { second.push_back(std::move(r)); };
    const std::string name = batch.empty() ? "none" : batch.back().uuid();
    EventOperation::TrackCompletion track = [&tracked, name](PeltoResult<NoResult>) { tracked.push_back(name); };
    const auto size = batch.size();
    const bool taken = operation->takeNewerBatch(batch, completion, track);
    EXPECT_EQ(batch.size(), taken ? 0 : size) << "a refused batch stays with the caller";
    EXPECT_EQ(static_cast<bool>(track), !taken);
    return taken;
  };

  // A batch of another type is refused.
  EXPECT_FALSE(join({event(TrackedEventType::clickthru, "C")}, true)) << "another type";
  // An empty batch is refused.
  EXPECT_FALSE(join({}, true));
  // A newer batch of the same type is taken even without a caller completion.
  EXPECT_TRUE(join({event(TrackedEventType::launch, "A"), event(TrackedEventType::launch, "B")}, false));
  // This replaces the A, B batch, so the operation now carries exactly A, B, D.
  EXPECT_TRUE(join({event(TrackedEventType::launch, "A"), event(TrackedEventType::launch, "B"),
                    event(TrackedEventType::launch, "D")},
                   true));
  EXPECT_EQ(uuids(operation->outgoingEvents()), (std::vector<std::string>{"A", "B", "D"}));

  operation->start();
  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["events"].size(), 3U);
  // Only D's track completion runs; those of the replaced A, B batch and of the operation's own
  // batch were dropped.
  EXPECT_EQ(tracked, std::vector<std::string>{"D"}) << "only the batch that was sent is confirmed";
  EXPECT_EQ(record->get().order, std::vector<std::string>{"completion"}) << "the first caller is told, its queue completion let go";
  ASSERT_EQ(record->get().completions.size(), 1U);
  ASSERT_EQ(second.size(), 1U);
  // The first caller and this later caller both hear of A, B, D; the A, B join had no completion
  // to tell.
  for (const auto& told : {record->get().completions[0], second[0]}) {
    ASSERT_TRUE(told.isSuccess());
    EXPECT_EQ(uuids(told.value()), (std::vector<std::string>{"A", "B", "D"}));
  }
  // Once started, the operation refuses any newer batch.
  EXPECT_FALSE(join({event(TrackedEventType::launch, "E")}, true)) << "started: the batch is fixed";

  auto cancelled = eventOperation({event(TrackedEventType::launch, "A")});
  // A cancelled operation refuses newer batches as well.
  cancelled->cancel();
  std::vector<Event> batch{event(TrackedEventType::launch, "A")};
  EventOperation::Completion none;
  EventOperation::TrackCompletion noTrack;
  EXPECT_FALSE(cancelled->takeNewerBatch(batch, none, noTrack));
}

TEST_F(EventOperationTest, UnreachableIsReportedAtOnceWithoutResendOrTracking) {
  bed.storeCredential("dev-1", "tok-1");
  // The scripted kAccepted after unreachable would show up as a second request if the batch were
  // resent.
  bed.gateway->script({ResourceError::unreachable(), kAccepted});
  eventOperation({event(TrackedEventType::launch, "A")})->start();

  EXPECT_EQ(bed.gateway->sent().size(), 1U);
  // No retry delay was asked of the scheduler.
  EXPECT_TRUE(bed.scheduler->requestedDelays().empty());
  EXPECT_EQ(record->get().order, std::vector<std::string>{"completion"});
  EXPECT_EQ(
      record->get().completions,
      std::vector{PeltoResult<std::vector<Event>>::failure(PeltoError::other("unreachable"))});
}

// Without a caller completion, the batch is still sent and the queue is still told.
TEST_F(EventOperationTest, WithoutACompletionTheBatchIsStillSentAndTracked) {
  bed.storeCredential("dev-1", "tok-1");
  bed.gateway->script({kAccepted});
  auto operation = eventOperation({event(TrackedEventType::launch, "A")}, false);
  operation->start();
  EXPECT_EQ(record->get().order, std::vector<std::string>{"track"});
  EXPECT_TRUE(operation->isFinished());
}

// An event batch answered after release runs neither callback; only the push operations update
// storage after release.
TEST_F(EventOperationTest, ABatchAnsweredAfterItsReleaseIsNeitherTrackedNorCompleted) {
  bed.storeCredential("dev-1", "tok-1");
  auto operation = eventOperation({event(TrackedEventType::launch, "A")});
  operation->start();
  operation.reset();
  ASSERT_TRUE(bed.gateway->answerHeld(kAccepted));
  EXPECT_TRUE(record->get().order.empty());
}

class InboxOperationTest : public ::testing::Test {
 protected:
  std::shared_ptr<InboxMessagesOperation> inbox() {
    return InboxMessagesOperation::make(bed.context(), bed.delegate);
  }

  // This builds one message with every field filled in, as a JSON string.
  static std::string message(const std::string& uid) {
    return nlohmann::json{{"message_uid", uid},
                          {"title", "t"},
                          {"subtitle", "s"},
                          {"detail", "d"},
                          {"read_status", 0},
                          {"images", {{"icon", "i"}, {"main", "m"}}},
                          {"extra_data", nlohmann::json::object()}}
        .dump();
  }

  OperationTestBed bed;
};

TEST_F(InboxOperationTest, TheParsedCollectionReachesTheDelegateOnce) {
  bed.storeCredential("dev-1", "tok-1");
  bed.gateway->script({"[" + message("m1") + "," + message("m2") + "]"});
  inbox()->start();

  const auto sent = bed.gateway->sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, HTTPMethod::GET);
  EXPECT_EQ(sent[0].path, "/app/devices/dev-1/messages");
  EXPECT_EQ(bed.delegate->calls(), std::vector{succeeded("didGetInboxMessages", "2")});
  ASSERT_TRUE(bed.delegate->lastMessages);
  // Messages keep the answer's order: index 1 is m2.
  EXPECT_EQ(bed.delegate->lastMessages->messages.at(1).message_uid, "m2");
}

TEST_F(InboxOperationTest, FailuresReachTheDelegateWithoutCollection) {
  struct Case {
    bool credential;
    ScriptedGateway::Answer answer;
    int code;
    std::size_t requests;
  };
  // The cases are: no credential, which gives kNoCredentials with no request; unreachable, which
  // gives kOther after one request; and a JSON object instead of a list, which gives kOther after
  // one request.
  for (const Case& c : {Case{false, kAccepted, kNoCredentials, 0},
                        Case{true, ResourceError::unreachable(), kOther, 1},
                        Case{true, std::string("{\"not\": \"a list\"}"), kOther, 1}}) {
    OperationTestBed local;
    if (c.credential) local.storeCredential("dev-1", "tok-1");
    // The extra kAccepted would be taken by a resend, which the request count would reveal.
    local.gateway->script({c.answer, kAccepted});
    InboxMessagesOperation::make(local.context(), local.delegate)
        ->start();
    EXPECT_EQ(local.gateway->sent().size(), c.requests);
    EXPECT_EQ(local.delegate->calls(), std::vector{failedWith("didGetInboxMessages", c.code)});
    // No failure case leaves a message collection with the delegate.
    EXPECT_FALSE(local.delegate->lastMessages);
  }
}

TEST_F(InboxOperationTest, AnInboxAnsweredAfterItsReleaseReachesNobody) {
  bed.storeCredential("dev-1", "tok-1");
  auto operation = inbox();
  operation->start();
  operation.reset();
  // The answer arrives after release and reaches no delegate.
  ASSERT_TRUE(bed.gateway->answerHeld("[" + message("m1") + "]"));
  EXPECT_TRUE(bed.delegate->calls().empty());
}

}  // namespace
}  // namespace pelto

namespace pelto {
namespace {

// JSON cannot carry ill-formed UTF-8: the request would go out without a body.
TEST_F(PushOperationTest, ATokenThatIsNotUTF8SendsNothingAndFails) {
  bed.storeCredential("dev-1", "tok-1");
  // The stored token bytes are not valid UTF-8.
  bed.storePushToken("\xff\xfe\x01");
  auto operation = registerPush();
  operation->start();
  // The request fails before sending: nothing goes out, the delegate hears kOther, the flag stays
  // unset and the operation still finishes.
  EXPECT_TRUE(bed.gateway->sent().empty());
  EXPECT_EQ(bed.delegate->calls(), std::vector{failedWith("didRegisterPush", kOther)});
  EXPECT_FALSE(OperationTestBed::pushFlag());
  EXPECT_TRUE(operation->isFinished());
}

}  // namespace
}  // namespace pelto
