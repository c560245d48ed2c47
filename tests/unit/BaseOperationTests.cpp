// SPDX-License-Identifier: MIT
// The request cycle shared by every operation: preconditions, retry budget, resend waits and
// re-authentication, driven through a scripted gateway.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "operations/BaseOperation.hpp"
#include "support/OperationTestBed.hpp"
#include "support/ScopedTestHarness.hpp"

namespace pelto {
namespace {

using namespace std::chrono_literals;
using test::OperationTestBed;
using test::ScriptedGateway;

// Shared answers: unreachable is resent within the budget, unauthorized triggers a
// re-authentication, and "{}" is a body the unregisterDevice parser accepts.
const ScriptedGateway::Answer kUnreachable = ResourceError::unreachable();
const ScriptedGateway::Answer kUnauthorized = ResourceError::unauthorized();
const ScriptedGateway::Answer kAccepted = std::string("{}");

/// A minimal concrete operation: deletes the current device, with a chosen budget, and records
/// what its completion receives (the record outlives the operation).
class ProbeOperation final : public BaseOperation<NoResult> {
 public:
  using Outcomes = test::Watched<std::vector<PeltoResult<NoResult>>>;

  // The constructor is private, so operations are only made as shared pointers; the test bed's
  // gateway is used unless another API is given.
  static std::shared_ptr<ProbeOperation> make(OperationTestBed& bed, std::int64_t retry,
                                              std::string advertisingId = "AD-1",
                                              std::shared_ptr<PeltoAPIType> api = nullptr) {
    return std::shared_ptr<ProbeOperation>(new ProbeOperation(
        bed, retry, std::move(advertisingId), api ? std::move(api) : bed.gateway));
  }

  // A second start while running returns early at beginExecuting. The request builder runs for
  // each send, so after a re-authentication the path names the fresh device id, as the paths in
  // the tests below show.
  void start() override {
    if (!beginExecuting()) return;
    execute<NoResult>(
        retry_,
        [manager = credentialManager(), appId = appId()] {
          return APIDefinition::unregisterDevice(appId, currentDeviceId(*manager));
        },
        [outcomes = outcomes](PeltoResult<NoResult> result) {
          outcomes->update([&](auto& list) { list.push_back(std::move(result)); });
        });
  }

  const std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();

 private:
  ProbeOperation(OperationTestBed& bed, std::int64_t retry, std::string advertisingId,
                 std::shared_ptr<PeltoAPIType> api)
      : BaseOperation(bed.context(std::move(advertisingId), std::move(api))),
        retry_(retry) {}

  const std::int64_t retry_;
};

/// A random source that answers a fixed sequence and records the bounds it was asked for.
class ScriptedRandom final : public platform::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint32_t> draws) : draws_(std::move(draws)) {}
  // Records every bound asked for and returns the draws in order, starting over after the last
  // one; the mutex guards both the record and the position.
  std::uint32_t uniform(std::uint32_t upperBound) override {
    std::lock_guard lock(mutex_);
    bounds.push_back(upperBound);
    const auto draw = draws_.at(next_++ % draws_.size());
    return draw;
  }
  std::vector<std::uint32_t> bounds;

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> draws_;
  std::size_t next_ = 0;
};

/// Forwards to a scripted gateway, except that the `failingSend`-th send (counted from 1) throws
/// std::bad_alloc, as building a request can when memory runs out.
class FailingGateway final : public PeltoAPIType {
 public:
  FailingGateway(std::shared_ptr<ScriptedGateway> inner, int failingSend)
      : inner_(std::move(inner)), failingSend_(failingSend) {}

  void send(std::optional<std::string> authToken, AnyResource resource,
            std::function<void(AnyResourceResult)> completion) override {
    // The failing send throws before reaching the inner gateway, which therefore records
    // failingSend - 1 sends.
    if (++sends_ == failingSend_) throw std::bad_alloc();
    inner_->send(std::move(authToken), std::move(resource), std::move(completion));
  }

 private:
  const std::shared_ptr<ScriptedGateway> inner_;
  const int failingSend_;
  int sends_ = 0;
};

class BaseOperationTest : public ::testing::Test {
 protected:
  // Lists the sends as "METHOD path", the form the path expectations compare against.
  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    for (const auto& sent : bed.gateway->sent())
      result.push_back(std::string(toString(sent.method)) + " " + sent.path);
    return result;
  }

  OperationTestBed bed;
};

TEST_F(BaseOperationTest, FailedPreconditionSendsNothingCompletesOnceAndFinishes) {
  // No credential has been stored in this bed, so the precondition fails before any send.
  auto operation = ProbeOperation::make(bed, 3);
  operation->start();

  EXPECT_TRUE(bed.gateway->sent().empty());
  const auto outcomes = operation->outcomes->get();
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0], PeltoResult<NoResult>::failure(PeltoError::noCredentials()));
  EXPECT_TRUE(operation->isFinished());
  EXPECT_FALSE(operation->isExecuting());
}

TEST_F(BaseOperationTest, TheBudgetBoundsTheResendsAfterUnreachable) {
  struct Case {
    std::int64_t retry;
    std::size_t requests;
  };
  // The budget counts resends after the first send: 0 gives one request, 3 gives four. It is
  // clamped: 7 still gives four and -2 gives one. The six scripted answers are more than any case
  // uses.
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{3, 4}, Case{7, 4}, Case{-2, 1}}) {
    SCOPED_TRACE(c.retry);
    OperationTestBed local;
    local.storeCredential("dev-1", "tok-1");
    local.gateway->script(std::vector<ScriptedGateway::Answer>(6, kUnreachable));
    auto operation = ProbeOperation::make(local, c.retry);
    operation->start();

    EXPECT_EQ(local.gateway->sent().size(), c.requests);
    const auto outcomes = operation->outcomes->get();
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0], PeltoResult<NoResult>::failure(PeltoError::other("unreachable")));
    EXPECT_TRUE(operation->isFinished());
    // Under the test runner the resends happen at once: nothing was scheduled.
    EXPECT_TRUE(local.scheduler->requestedDelays().empty());
  }
}

TEST_F(BaseOperationTest, OtherFailuresAndSuccessEndTheChainAtOnceWhateverTheBudget) {
  // Only ResourceError::unauthorized leads to a re-authentication; an invalidResponse carrying 401
  // becomes authFailed at once. Neither noData nor a 404 is resent.
  const std::vector<std::pair<ScriptedGateway::Answer, PeltoResult<NoResult>>> cases{
      {ResourceError::noData(), PeltoResult<NoResult>::failure(PeltoError::other("noData"))},
      {ResourceError::invalidResponse(404, "Not Found"),
       PeltoResult<NoResult>::failure(PeltoError::other("[HTTP 404]: Not Found"))},
      {ResourceError::invalidResponse(401, "bad"),
       PeltoResult<NoResult>::failure(PeltoError::authFailed("bad"))},
      {kAccepted, PeltoResult<NoResult>::success({})},
  };
  for (const auto& [answer, expected] : cases) {
    OperationTestBed local;
    local.storeCredential("dev-1", "tok-1");
    // The trailing kAccepted would turn any resend into a success, so the single send proves the
    // chain ended.
    local.gateway->script({answer, kAccepted});
    auto operation = ProbeOperation::make(local, 3);
    operation->start();
    EXPECT_EQ(local.gateway->sent().size(), 1U);
    EXPECT_EQ(operation->outcomes->get(), std::vector{expected});
    EXPECT_TRUE(operation->isFinished());
  }
}

TEST_F(BaseOperationTest, ReauthenticationKeepsTheBudgetAndResendsWithTheFreshCredential) {
  bed.storeCredential("dev-old", "tok-old");
  // 401, fresh credential, then the whole budget of three resends is still there.
  bed.gateway->script({kUnauthorized, ScriptedGateway::credential("dev-new", "tok-new"),
                       kUnreachable, kUnreachable, kUnreachable, kAccepted});
  auto operation = ProbeOperation::make(bed, 3, "00000000-0000-0000-0000-000000000000");
  operation->start();

  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "DELETE /app/devices/dev-old", "PUT /app/devices/dev-old",
                         "DELETE /app/devices/dev-new", "DELETE /app/devices/dev-new",
                         "DELETE /app/devices/dev-new", "DELETE /app/devices/dev-new"}));
  const auto sent = bed.gateway->sent();
  EXPECT_EQ(sent[0].authToken, "tok-old");
  EXPECT_EQ(sent[1].authToken, "tok-old");  // the refused token re-authenticates
  for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].authToken, "tok-new");
  // The re-authentication describes a device without advertising identifier.
  const auto description = nlohmann::json::parse(sent[1].body);
  EXPECT_TRUE(description["device"]["advertising_id"].is_null());

  EXPECT_EQ(operation->outcomes->get(), std::vector{PeltoResult<NoResult>::success({})});
  // The fresh credential becomes current and the credential map holds only it, the old device's
  // entry gone.
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-new", "tok-new"));
  EXPECT_EQ(bed.allCredentials(), (std::map<std::string, std::string>{{"dev-new", "tok-new"}}));
}

TEST_F(BaseOperationTest, AZeroBudgetStillReauthenticatesAndResends) {
  bed.storeCredential("dev-1", "tok-1");
  // Budget 0: the first send, the re-authentication and one resend with the new token, three sends
  // in all.
  bed.gateway->script({kUnauthorized, ScriptedGateway::credential("dev-1", "tok-2"), kAccepted});
  auto operation = ProbeOperation::make(bed, 0);
  operation->start();

  EXPECT_EQ(bed.gateway->sent().size(), 3U);
  EXPECT_EQ(bed.gateway->sent()[2].authToken, "tok-2");
  EXPECT_EQ(operation->outcomes->get(), std::vector{PeltoResult<NoResult>::success({})});
}

TEST_F(BaseOperationTest, RepeatedRefusalsOfFreshTokensEndAfterTheLastReauthentication) {
  bed.storeCredential("dev-1", "tok-0");
  std::vector<ScriptedGateway::Answer> script;
  // Each round is a refusal followed by a fresh credential; after the last allowed
  // re-authentication one more refusal arrives.
  for (int i = 1; i <= PeltoQueueConstant::MAX_REAUTHENTICATION; ++i) {
    script.push_back(kUnauthorized);
    script.push_back(ScriptedGateway::credential("dev-1", "tok-" + std::to_string(i)));
  }
  script.push_back(kUnauthorized);
  script.push_back(kAccepted);  // must never be asked for
  bed.gateway->script(script);
  auto operation = ProbeOperation::make(bed, 3);
  operation->start();

  // Four sends of the request and three re-authentications, then the refusal is the outcome.
  EXPECT_EQ(bed.gateway->sent().size(), 7U);
  // The kAccepted left over proves no eighth send was made, and nothing is held open.
  EXPECT_EQ(bed.gateway->unusedScript(), 1U);
  EXPECT_EQ(bed.gateway->heldCount(), 0U);
  EXPECT_EQ(operation->outcomes->get(),
            std::vector{PeltoResult<NoResult>::failure(PeltoError::other("unauthorized"))});
  EXPECT_TRUE(operation->isFinished());
  // The credential from the last re-authentication stays stored even though it was refused.
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-3"));
}

TEST_F(BaseOperationTest, AFailedReauthenticationIsTheOutcomeAndStoresNothing) {
  bed.storeCredential("dev-1", "tok-1");
  // The re-authentication itself answers unreachable; that is the outcome, with no resend despite
  // the budget of three.
  bed.gateway->script({kUnauthorized, kUnreachable, kAccepted});
  auto operation = ProbeOperation::make(bed, 3);
  operation->start();

  EXPECT_EQ(bed.gateway->sent().size(), 2U);
  EXPECT_EQ(operation->outcomes->get(),
            std::vector{PeltoResult<NoResult>::failure(PeltoError::other("unreachable"))});
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-1"));
  // The stored credential is unchanged and nothing was added to the credential map.
  EXPECT_TRUE(bed.allCredentials().empty());
  EXPECT_TRUE(operation->isFinished());
}

// The service refuses the re-authentication itself: the device was unregistered, or its token
// replaced by an answer the host never stored (killed before it was handled). The credential can
// never work again, so it is forgotten with the push flag and the next registration makes a new
// device; one that another instance stored meanwhile stays, with its flag.
TEST_F(BaseOperationTest, AReauthenticationTheServiceRefusesForgetsTheDeadCredentialOnly) {
  struct Case {
    const char* name;
    std::optional<PeltoCredential> storedMeanwhile;  // written while the re-authentication is out
    std::optional<PeltoCredential> expectedAfter;
  };
  const Case cases[] = {
      {"still the refused one", std::nullopt, std::nullopt},
      {"replaced by another instance", PeltoCredential("dev-2", "tok-2"), PeltoCredential("dev-2", "tok-2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.storeCredential("dev-1", "tok-1");
    OperationTestBed::setPushFlag(true);
    // Only the first refusal is scripted, so the re-authentication send stays held until
    // answerHeld, leaving room to write the store meanwhile.
    bed.gateway->script({kUnauthorized});  // the re-authentication is held
    auto operation = ProbeOperation::make(bed, 3);
    operation->start();
    ASSERT_EQ(bed.gateway->heldCount(), 1U);
    if (c.storedMeanwhile) bed.credentials->setCurrentCredential(c.storedMeanwhile);
    // Answering the held re-authentication with a refusal is the service refusing the credential
    // itself.
    ASSERT_TRUE(bed.gateway->answerHeld(kUnauthorized));

    EXPECT_EQ(bed.gateway->sent().back().path, "/app/devices/dev-1");
    EXPECT_EQ(bed.gateway->sent().back().authToken, "tok-1");
    EXPECT_EQ(operation->outcomes->get(),
              std::vector{PeltoResult<NoResult>::failure(PeltoError::other("unauthorized"))});
    EXPECT_TRUE(operation->isFinished());
    // The refused credential is cleared along with the push flag, while one stored by another
    // instance meanwhile stays, flag and all.
    EXPECT_EQ(bed.currentCredential(), c.expectedAfter);
    EXPECT_EQ(OperationTestBed::pushFlag().has_value(), c.storedMeanwhile.has_value());
    EXPECT_TRUE(bed.allCredentials().empty());
  }
}

// A full disk: the service has replaced the token, so a resend with the stored one could only
// be refused; the chain ends saying what went wrong instead.
TEST_F(BaseOperationTest, AFreshCredentialTheStoreRefusesEndsTheChainAsNotStored) {
  bed.storeCredential("dev-1", "tok-1");
  // Every storage write fails, so the fresh credential returned by the PUT cannot be kept.
  bed.storage->rejectWrites = true;
  bed.gateway->script({kUnauthorized, ScriptedGateway::credential("dev-1", "tok-2"), kAccepted});
  auto operation = ProbeOperation::make(bed, 3);
  operation->start();

  // After the PUT no resend follows, and the stored token stays tok-1.
  EXPECT_EQ(paths(), (std::vector<std::string>{"DELETE /app/devices/dev-1", "PUT /app/devices/dev-1"}));
  EXPECT_EQ(operation->outcomes->get(),
            std::vector{PeltoResult<NoResult>::failure(PeltoError::other("credential not stored"))});
  EXPECT_EQ(bed.currentCredential(), PeltoCredential("dev-1", "tok-1"));
  EXPECT_TRUE(operation->isFinished());
}

TEST_F(BaseOperationTest, OutsideTheTestRunnerEachResendWaitsAFreshWholeSecondDraw) {
  // Outside the test runner resends wait on the scheduler for a random whole number of seconds.
  test::ScopedTestHarness production(false);
  bed.storeCredential("dev-1", "tok-1");
  auto random = std::make_shared<ScriptedRandom>(std::vector<std::uint32_t>{14, 0, 7});
  bed.gateway->script({kUnreachable, kUnreachable, kUnreachable, kAccepted});
  auto operation = ProbeOperation::make(bed, 3);
  operation->setRandomSource(random);
  operation->start();

  EXPECT_EQ(bed.gateway->sent().size(), 1U);
  // advance returns how many scheduled tasks ran: none before the 14 s draw is due.
  EXPECT_EQ(bed.scheduler->advance(13s), 0U);  // the draw was 14 s: not yet
  EXPECT_EQ(bed.gateway->sent().size(), 1U);
  EXPECT_TRUE(operation->isExecuting());
  // At 14 s the resend runs and is answered unreachable; its 0 s wait is due at once, so the next
  // resend runs in the same advance: two tasks, three sends.
  EXPECT_EQ(bed.scheduler->advance(1s), 2U);  // the resend, then its 0 s wait runs at once
  EXPECT_EQ(bed.gateway->sent().size(), 3U);
  // The third wait of 7 s leads to the fourth send, which is accepted.
  EXPECT_EQ(bed.scheduler->advance(7s), 1U);
  EXPECT_EQ(bed.gateway->sent().size(), 4U);

  EXPECT_EQ(bed.scheduler->requestedDelays(),
            (std::vector<platform::Scheduler::Duration>{14s, 0s, 7s}));
  // Every draw is taken below MAX_SEC = 15, so 15 s can never come out.
  EXPECT_EQ(random->bounds, (std::vector<std::uint32_t>{15, 15, 15}));
  EXPECT_EQ(operation->outcomes->get(), std::vector{PeltoResult<NoResult>::success({})});
}

TEST_F(BaseOperationTest, TheSystemSourceDrawsWaitsFromZeroToFourteenSeconds) {
  test::ScopedTestHarness production(false);
  bed.storeCredential("dev-1", "tok-1");
  std::set<platform::Scheduler::Duration> seen;
  // Each run has a budget of one, so it schedules exactly one wait; runs stop once all 15 values
  // have been seen.
  for (int run = 0; run < 200 && seen.size() < 15; ++run) {
    bed.gateway->script({kUnreachable, kAccepted});
    auto operation = ProbeOperation::make(bed, 1);
    operation->start();
    // 15 s is longer than any possible draw, so the resend always runs and the accepted answer
    // completes the run.
    bed.scheduler->advance(15s);
    ASSERT_EQ(operation->outcomes->get().size(), 1U);
    seen.insert(bed.scheduler->requestedDelays().back());
  }
  for (const auto delay : seen) {
    EXPECT_GE(delay, 0s);
    EXPECT_LE(delay, 14s);
    // Waits are whole seconds: no fractional part.
    EXPECT_EQ(delay % 1s, 0s);
  }
  EXPECT_EQ(seen.size(), 15U);  // 200 fair draws miss one of 15 values with odds below 1e-5
}

TEST_F(BaseOperationTest, AnOperationReleasedDuringItsWaitSendsNothingMore) {
  test::ScopedTestHarness production(false);
  bed.storeCredential("dev-1", "tok-1");
  bed.gateway->script({kUnreachable, kAccepted});
  auto operation = ProbeOperation::make(bed, 3);
  // Keeps the record, which outlives the operation, to check afterwards that the completion never
  // ran.
  const auto outcomes = operation->outcomes;
  operation->start();
  // The first send was answered unreachable, so one wait is pending.
  ASSERT_EQ(bed.scheduler->pendingCount(), 1U);

  std::weak_ptr<ProbeOperation> weak = operation;
  operation.reset();
  EXPECT_TRUE(weak.expired());  // the timer holds it weakly
  bed.scheduler->advance(15s);
  // When the timer fires, the released operation sends nothing more and reports no outcome.
  EXPECT_EQ(bed.gateway->sent().size(), 1U);
  EXPECT_TRUE(outcomes->get().empty());
}

TEST_F(BaseOperationTest,
       AnOperationReleasedBeforeATransientAnswerNeitherResendsNorReauthenticates) {
  bed.storeCredential("dev-1", "tok-1");
  // For both transient answers the operation is released while its first send is held, then the
  // answer is delivered.
  for (const auto& answer : {kUnreachable, kUnauthorized}) {
    auto operation = ProbeOperation::make(bed, 3);
    const auto outcomes = operation->outcomes;
    operation->start();
    ASSERT_EQ(bed.gateway->heldCount(), 1U);
    operation.reset();
    const auto before = bed.gateway->sent().size();
    ASSERT_TRUE(bed.gateway->answerHeld(answer));
    // No resend and no re-authentication followed, and no outcome was reported.
    EXPECT_EQ(bed.gateway->sent().size(), before);
    EXPECT_TRUE(outcomes->get().empty());
  }
}

TEST_F(BaseOperationTest, AnExceptionWhileHandlingAnAnswerEndsTheChainOnceWithAFailure) {
  struct Case {
    const char* name;
    int failingSend;
    std::vector<ScriptedGateway::Answer> script;
  };
  const Case cases[] = {
      {"first send", 1, {}},
      {"resend after unreachable", 2, {kUnreachable}},
      {"re-authentication after a refusal", 2, {kUnauthorized}},
      {"send with the fresh credential", 3, {kUnauthorized, ScriptedGateway::credential("dev-1", "tok-2")}},
  };
  // std::bad_alloc thrown by a send becomes the not_enough_memory error, converted as the
  // gateway's other failures are.
  const auto outOfMemory = PeltoResult<NoResult>::failure(
      toPeltoError(ResourceError::other(std::make_error_code(std::errc::not_enough_memory))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationTestBed local;
    local.storeCredential("dev-1", "tok-1");
    local.gateway->script(c.script);
    // Appended after the case's answers: the two unused kAccepted left at the end prove no send
    // was made after the failure.
    local.gateway->script({kAccepted, kAccepted});  // must never be asked for
    auto operation = ProbeOperation::make(local, 3, "AD-1",
                                          std::make_shared<FailingGateway>(local.gateway, c.failingSend));
    // The exception is caught inside the chain, which ends with one failure outcome instead of
    // propagating out of start.
    EXPECT_NO_THROW(operation->start());

    EXPECT_EQ(operation->outcomes->get(), std::vector{outOfMemory});
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_EQ(local.gateway->sent().size(), static_cast<std::size_t>(c.failingSend - 1));
    EXPECT_EQ(local.gateway->unusedScript(), 2U);
  }
}

TEST_F(BaseOperationTest, ASecondStartWhileExecutingBeginsNoSecondChain) {
  bed.storeCredential("dev-1", "tok-1");
  auto operation = ProbeOperation::make(bed, 3);
  operation->start();
  operation->start();
  // The second start did nothing: only one request is out.
  EXPECT_EQ(bed.gateway->heldCount(), 1U);
  ASSERT_TRUE(bed.gateway->answerHeld(kAccepted));
  // Answering it completes the operation once, with one outcome.
  EXPECT_EQ(operation->outcomes->get().size(), 1U);
  EXPECT_TRUE(operation->isFinished());
}

}  // namespace
}  // namespace pelto
