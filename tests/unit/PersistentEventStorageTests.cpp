// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "store/LocalStorageKeys.hpp"
#include "store/PersistentEventStorage.hpp"
#include "support/EventUUIDs.hpp"
#include "support/InMemoryLocalStorage.hpp"

using nlohmann::json;
using pelto::Event;
using pelto::NoResult;
using pelto::PeltoError;
using pelto::PeltoResult;
using pelto::PersistentEventStorage;
using pelto::TrackedEventType;
using pelto::test::uuids;
using pelto::platform::dateFromMillisecondsSince1970;

namespace {

// Timestamps are a fixed base plus the uuid's length, so uuids of different lengths get distinct
// times: "L1" gets base+2 and "L22" gets base+3. Properties default to an empty JSON object.
Event makeEvent(TrackedEventType type, const std::string& uuid, json properties = json::object()) {
  return Event(type, uuid,
               dateFromMillisecondsSince1970(1'500'000'000'000 + static_cast<long>(uuid.size())),
               std::move(properties));
}

// Records the batch handed to the sender and keeps its completion for the test to call.
struct RecordingSender {
  // Counts the storage's calls to the callback; tests read 0 to show that no batch was handed out.
  int calls = 0;
  std::vector<Event> batch;
  // Only the latest call's completion is kept, because each call overwrites it; a test that needs
  // an earlier one must copy it first, as `pending` does.
  PersistentEventStorage::Completion completion;

  // The lambda captures `this`, so the RecordingSender must outlive every call the storage makes
  // through it.
  PersistentEventStorage::Callback callback() {
    return [this](std::vector<Event> events, PersistentEventStorage::Completion done) {
      ++calls;
      batch = std::move(events);
      completion = std::move(done);
    };
  }
};

// A backlog of three full batches of launches; `told` counts the calls of the backlog handler.
void storeThreeBatchesOfLaunches(PersistentEventStorage& queue, int& told) {
  std::vector<Event> backlog;
  // This stores 3 × MAX_BATCH_EVENTS launches with uuids "L0" onward, so draining the backlog
  // takes at least three full batches.
  for (std::size_t i = 0; i < PersistentEventStorage::MAX_BATCH_EVENTS * 3; ++i) {
    backlog.push_back(makeEvent(TrackedEventType::launch, "L" + std::to_string(i)));
  }
  // This seeds the store directly, without any sender call.
  queue.setStoredEvents(backlog);
  queue.setBacklogHandler([&told](TrackedEventType) { ++told; });
}

// Both results are shared by all tests and passed to recorded completions; the failure carries
// PeltoError::other.
const PeltoResult<NoResult> kSuccess = PeltoResult<NoResult>::success({});
const PeltoResult<NoResult> kFailure = PeltoResult<NoResult>::failure(PeltoError::other("offline"));

// Each test gets a fresh in-memory store with a queue over it. storage_ is declared before queue_,
// so it is built first and can be passed to the queue's initializer.
class PersistentEventStorageTest : public ::testing::Test {
 protected:
  std::shared_ptr<pelto::test::InMemoryLocalStorage> storage_ =
      std::make_shared<pelto::test::InMemoryLocalStorage>();
  PersistentEventStorage queue_{storage_};
  RecordingSender sender_;
};

}  // namespace

// An empty list must not touch the store at all: it makes no write and leaves the events key
// unset.
TEST_F(PersistentEventStorageTest, EmptyListStoresNothingAndCallsNoOne) {
  queue_.tracking({}, sender_.callback());
  EXPECT_EQ(sender_.calls, 0);
  EXPECT_EQ(storage_->writes, 0);
  EXPECT_FALSE(storage_->getValue(pelto::LocalStorageKeys::events.key));
}

TEST_F(PersistentEventStorageTest, BatchHoldsEveryStoredEventOfTheFirstNewEventsType) {
  // The first new event is a launch, so the batch takes the stored launches L1 and L2 plus L3 and
  // leaves the clickthru C1 behind.
  queue_.setStoredEvents({makeEvent(TrackedEventType::launch, "L1"),
                          makeEvent(TrackedEventType::clickthru, "C1"),
                          makeEvent(TrackedEventType::launch, "L2")});
  queue_.tracking({makeEvent(TrackedEventType::launch, "L3")}, sender_.callback());
  EXPECT_EQ(sender_.calls, 1);
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"L1", "L2", "L3"}));
  // Until a batch is confirmed the store keeps every event, batch included, so a send that never
  // completes loses nothing.
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"L1", "C1", "L2", "L3"}));

  // Success removes exactly the batch's three launches, leaving C1.
  sender_.completion(kSuccess);
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"C1"}));
}

TEST_F(PersistentEventStorageTest, StoresEveryNewEventButSendsOnlyTheFirstOnesType) {
  queue_.tracking(
      {makeEvent(TrackedEventType::launch, "L1"), makeEvent(TrackedEventType::clickthru, "C1"),
       makeEvent(TrackedEventType::launch, "L2")},
      sender_.callback());
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"L1", "L2"}));
  // C1 is stored although it is not sent; it waits for a batch of its own type.
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"L1", "C1", "L2"}));
}

TEST_F(PersistentEventStorageTest, FailureKeepsTheBatchAndSuccessRemovesExactlyIt) {
  queue_.tracking({makeEvent(TrackedEventType::launch, "L1")}, sender_.callback());
  // A failure removes nothing, so the next launch batch picks L1 up again, as the L1, L2 batch
  // below shows.
  sender_.completion(kFailure);
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"L1"}));

  queue_.tracking({makeEvent(TrackedEventType::launch, "L2")}, sender_.callback());
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"L1", "L2"}));
  // A copy is kept so the same completion can be called twice below.
  auto pending = sender_.completion;

  // Stored while the batch is in flight: must survive its confirmation.
  RecordingSender later;
  // L3 and C1 arrive while the L1, L2 batch is in flight and go out through `later`, which leaves
  // sender_ untouched.
  queue_.tracking(
      {makeEvent(TrackedEventType::launch, "L3"), makeEvent(TrackedEventType::clickthru, "C1")},
      later.callback());
  // Confirming removes only the events of its own batch (L1, L2); L3, stored mid-flight, stays.
  pending(kSuccess);
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"L3", "C1"}));

  pending(kSuccess);  // a second call finds nothing more to remove
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"L3", "C1"}));
  // `later`'s batch holds L3, so its confirmation leaves only the clickthru.
  later.completion(kSuccess);
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"C1"}));
}

TEST_F(PersistentEventStorageTest, ConfirmingAnEventRemovesEveryEqualOne) {
  // These three share uuid "L1": two launches that differ only in properties, and one clickthru.
  const auto original = makeEvent(TrackedEventType::launch, "L1", {{"v", 1}});
  const auto sameButProperties = makeEvent(TrackedEventType::launch, "L1", {{"v", 2}});
  const auto sameUUIDOtherType = makeEvent(TrackedEventType::clickthru, "L1");
  queue_.setStoredEvents({original, sameButProperties, sameUUIDOtherType});
  queue_.tracking({makeEvent(TrackedEventType::launch, "L22")}, sender_.callback());
  // Both L1 launches and L22 are in the batch; the clickthru is not, because of its type.
  ASSERT_EQ(sender_.batch.size(), 3u);
  // Both L1 launches go although their properties differ, so the match used for removal ignores
  // properties but not the type.
  sender_.completion(kSuccess);
  const auto left = queue_.storedEvents();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].eventType(), TrackedEventType::clickthru);
}

TEST_F(PersistentEventStorageTest, CompletionWorksFromAnyThreadAfterTheQueueIsGone) {
  // The queue lives on the heap here so it can be destroyed before its batch is confirmed.
  auto queue = std::make_unique<PersistentEventStorage>(storage_);
  queue->tracking({makeEvent(TrackedEventType::launch, "L1")}, sender_.callback());
  queue.reset();
  // The completion is called on another thread after the queue is gone and must still remove L1
  // from the shared store; a fresh queue over that store then reads nothing.
  std::thread([&] { sender_.completion(kSuccess); }).join();
  EXPECT_TRUE(PersistentEventStorage(storage_).storedEvents().empty());
}

TEST_F(PersistentEventStorageTest, UnreadableStoredContentReadsAsEmptyAndIsOverwritten) {
  using pelto::platform::Value;
  // Three shapes are tried: plain text, a dictionary whose "object" is not an array, and a
  // dictionary with no "object" at all.
  for (const Value& garbage : {Value("text"), Value(Value::Dictionary{{"object", 5}}),
                               Value(Value::Dictionary{{"other", Value::Array{}}})}) {
    storage_->setValue(garbage, pelto::LocalStorageKeys::events.key);
    // Each unreadable shape reads as an empty list rather than failing.
    EXPECT_TRUE(queue_.storedEvents().empty());
    queue_.tracking({makeEvent(TrackedEventType::clickthru, "C1")}, sender_.callback());
    // Only C1 is left, so the unreadable value was replaced, not merged.
    EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"C1"}));
  }
}

TEST_F(PersistentEventStorageTest, ConcurrentTrackingLosesNothing) {
  // 4 threads × 25 events gives 100 tracking calls. Their no-op sender never confirms, so nothing
  // is removed and every event must stay stored.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue_.tracking(
            {makeEvent(TrackedEventType::launch, std::to_string(t) + "-" + std::to_string(i))},
            [](std::vector<Event>, PersistentEventStorage::Completion) {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A read-modify-write lost between threads would leave fewer than 100 events.
  EXPECT_EQ(queue_.storedEvents().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// Stored entries that are not in the form Event writes are rewritten as the decoded event would
// be, and entries that are no event disappear, at the next write.
TEST_F(PersistentEventStorageTest, NextWriteNormalisesOrDropsOddStoredEntries) {
  using pelto::platform::Value;
  const auto when = dateFromMillisecondsSince1970(1'523'023'509'123);
  // This entry has a type string, a date and raw data inside properties, and an extra key;
  // isCanonicalAttributes rejects it.
  const Value::Dictionary odd{
      {"uuid", "U-odd"},
      {"type", "CLICKTHRU"},
      {"timestamp", when},
      {"properties", Value::Dictionary{{"at", when}, {"bytes", pelto::platform::Data{1}}}},
      {"extra", 1}};
  // Holding only a uuid, this entry cannot decode into an event and must vanish at the next write.
  const Value::Dictionary notAnEvent{{"uuid", "U-bad"}};
  // The attributes of a real event are the canonical form, so this entry is written back
  // unchanged.
  const auto canonical = makeEvent(TrackedEventType::launch, "U-ok", {{"k", "v"}}).attributes();
  EXPECT_FALSE(Event::isCanonicalAttributes(odd));
  EXPECT_TRUE(Event::isCanonicalAttributes(canonical));
  storage_->setValue(Value(Value::Dictionary{{"object", Value::Array{odd, notAnEvent, canonical}}}),
                     pelto::LocalStorageKeys::events.key);

  // This tracking call makes the write that normalises the stored list.
  queue_.tracking({makeEvent(TrackedEventType::clickthru, "C1")}, sender_.callback());
  const auto stored = storage_->getValue(pelto::LocalStorageKeys::events.key);
  ASSERT_TRUE(stored && stored->dictionaryIf());
  const auto& list = *stored->dictionaryIf()->at("object").arrayIf();
  // Three entries are expected: the rewritten odd entry, the canonical one and the new C1. The
  // uuid-only entry is gone.
  ASSERT_EQ(list.size(), 3u);
  // The rewrite turns the unknown type into "undefined", drops the extra key and the raw data, and
  // turns the date inside properties into a text timestamp. The top-level timestamp stays a date.
  EXPECT_EQ(
      *list[0].dictionaryIf(),
      (Value::Dictionary{{"uuid", "U-odd"},
                         {"type", "undefined"},
                         {"timestamp", when},
                         {"properties", Value::Dictionary{{"at", "2018-04-06T14:05:09.123Z"}}}}));
  EXPECT_EQ(*list[1].dictionaryIf(), canonical);
  // The odd entry decodes with type "undefined", not clickthru, so it does not join C1's batch.
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"C1"}));
}

// A backlog larger than one request may carry goes out oldest first, in bounded batches; the
// handler hears that more wait only when a full batch was confirmed.
TEST_F(PersistentEventStorageTest, BatchesAreBoundedAndABacklogDrainsOldestFirst) {
  // The check on "L499" below pins MAX_BATCH_EVENTS at 500, so kStored is 1010. C0 and "new" bring
  // the store to 1012.
  constexpr std::size_t kStored = PersistentEventStorage::MAX_BATCH_EVENTS * 2 + 10;
  std::vector<Event> backlog;
  for (std::size_t i = 0; i < kStored; ++i) {
    backlog.push_back(makeEvent(TrackedEventType::launch, "L" + std::to_string(i)));
  }
  backlog.push_back(makeEvent(TrackedEventType::clickthru, "C0"));
  queue_.setStoredEvents(backlog);
  std::vector<TrackedEventType> told;
  queue_.setBacklogHandler([&](TrackedEventType type) { told.push_back(type); });

  // "new" is stored after the whole backlog, so oldest-first order sends it last.
  queue_.tracking({makeEvent(TrackedEventType::launch, "new")}, sender_.callback());
  ASSERT_EQ(sender_.batch.size(), PersistentEventStorage::MAX_BATCH_EVENTS);
  EXPECT_EQ(sender_.batch.front().uuid(), "L0");
  EXPECT_EQ(sender_.batch.back().uuid(), "L499");
  // The failure removes nothing: the kStored launches, C0 and "new" make kStored + 2.
  sender_.completion(kFailure);
  EXPECT_TRUE(told.empty()) << "a failed batch starts no other";
  EXPECT_EQ(queue_.storedEvents().size(), kStored + 2);

  std::vector<std::string> sent;
  // Each round takes one batch, confirms it and continues only if the handler was told. With 500
  // per batch: round 1 sends L0–L499 and tells; round 2 sends L500–L999 and tells; round 3 sends
  // L1000–L1009 plus "new" (11 events), is not full and tells nothing, so the loop stops. That
  // gives 1011 sent and two tells. The limit of 5 rounds stops a runaway loop.
  queue_.sendBacklog(TrackedEventType::launch, sender_.callback());
  for (int round = 0; round < 5 && !sender_.batch.empty(); ++round) {
    // Emptying the batch lets the loop condition see when sendBacklog hands out nothing.
    const auto batch = std::exchange(sender_.batch, {});
    for (const auto& event : batch) sent.push_back(event.uuid());
    const auto before = told.size();
    sender_.completion(kSuccess);
    if (told.size() == before) break;
    EXPECT_EQ(told.back(), TrackedEventType::launch);
    queue_.sendBacklog(told.back(), sender_.callback());
  }
  ASSERT_EQ(sent.size(), kStored + 1);
  for (std::size_t i = 0; i < kStored; ++i) ASSERT_EQ(sent[i], "L" + std::to_string(i));
  EXPECT_EQ(sent.back(), "new");
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"C0"}));
}

TEST_F(PersistentEventStorageTest, BatchesAreBoundedInBytesAndAnOversizedEventTravelsAlone) {
  // `large` is a third of the byte bound; A and B fit together, but adding C, with each event's
  // encoding around it, passes the bound. `huge` passes the bound on its own.
  const std::string large(PersistentEventStorage::MAX_BATCH_BYTES / 3, 'x');
  const std::string huge(PersistentEventStorage::MAX_BATCH_BYTES + 1, 'y');
  queue_.setStoredEvents({makeEvent(TrackedEventType::launch, "H", {{"p", huge}}),
                          makeEvent(TrackedEventType::launch, "A", {{"p", large}}),
                          makeEvent(TrackedEventType::launch, "B", {{"p", large}})});
  queue_.tracking({makeEvent(TrackedEventType::launch, "C", {{"p", large}})}, sender_.callback());
  // H is oldest and over the bound by itself, so it travels alone rather than blocking the queue.
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"H"}));
  sender_.completion(kSuccess);

  queue_.sendBacklog(TrackedEventType::launch, sender_.callback());
  // The next batch stops before C, bounded by bytes rather than count.
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"A", "B"}));
}

// A full disk: the store takes no write. Nothing is lost: the events still travel, and they reach
// the store with the first write it takes again.
TEST_F(PersistentEventStorageTest, EventsTheStoreDidNotTakeAreKeptSentAndWrittenLater) {
  // L1 is written and left unconfirmed before the store starts refusing writes.
  queue_.tracking({makeEvent(TrackedEventType::launch, "L1")}, sender_.callback());
  sender_.completion(kFailure);
  storage_->rejectWrites = true;

  // L2 and C1 are refused by the store but kept in memory; the launch batch still carries L2.
  queue_.tracking({makeEvent(TrackedEventType::launch, "L2"), makeEvent(TrackedEventType::clickthru, "C1")},
                  sender_.callback());
  EXPECT_EQ(uuids(sender_.batch), (std::vector<std::string>{"L1", "L2"}));
  // The store itself still holds only L1.
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"L1"}));
  sender_.completion(kSuccess);  // confirmed while neither write has landed

  RecordingSender clickthrus;
  // C1 is offered from memory although it never reached the store.
  queue_.sendBacklog(TrackedEventType::clickthru, clickthrus.callback());
  EXPECT_EQ(uuids(clickthrus.batch), (std::vector<std::string>{"C1"}));
  RecordingSender launches;
  queue_.sendBacklog(TrackedEventType::launch, launches.callback());
  EXPECT_EQ(launches.calls, 0) << "confirmed events are not offered again";
  // With the store refusing writes, flush reports that pending writes remain.
  EXPECT_FALSE(queue_.flush());

  storage_->rejectWrites = false;
  // Once writes land, the confirmed L1 and L2 are gone and only C1 is written.
  EXPECT_TRUE(queue_.flush());
  EXPECT_EQ(uuids(queue_.storedEvents()), (std::vector<std::string>{"C1"}));
}

// Batches picked while a backlog drains (other activations) never start a second chain, which
// would send every later batch twice; a chain that fails or is dropped lets the next one start.
TEST_F(PersistentEventStorageTest, OnlyOneChainDrainsABacklog) {
  int told = 0;
  // Three full batches of stored launches, so every batch below is full.
  storeThreeBatchesOfLaunches(queue_, told);

  RecordingSender first;
  RecordingSender second;
  queue_.tracking({makeEvent(TrackedEventType::launch, "new1")}, first.callback());
  // The second call comes before the first batch is confirmed, so both carry full batches while
  // only the first leads the drain.
  queue_.tracking({makeEvent(TrackedEventType::launch, "new2")}, second.callback());
  ASSERT_EQ(first.batch.size(), PersistentEventStorage::MAX_BATCH_EVENTS);
  ASSERT_EQ(second.batch.size(), PersistentEventStorage::MAX_BATCH_EVENTS);
  // The leader's full batch is confirmed, so the handler is told once to send more.
  first.completion(kSuccess);
  EXPECT_EQ(told, 1);
  second.completion(kSuccess);
  EXPECT_EQ(told, 1) << "a batch outside the chain started a second one";

  RecordingSender third;
  // After the tell, this batch starts a new chain and then fails.
  queue_.sendBacklog(TrackedEventType::launch, third.callback());
  third.completion(kFailure);
  RecordingSender dropped;
  queue_.sendBacklog(TrackedEventType::launch, dropped.callback());
  // Destroying the completion without calling it must release the lead just as a failure does;
  // otherwise `fourth` could not tell the handler.
  dropped.completion = nullptr;  // its operation was never run
  RecordingSender fourth;
  queue_.sendBacklog(TrackedEventType::launch, fourth.callback());
  fourth.completion(kSuccess);
  EXPECT_EQ(told, 2) << "a failed or dropped chain must let the next one start";
}

// The newest batch picked while another leads the drain takes the lead when the leader goes
// unconfirmed: dropped unsent (a newer batch took its place on the facade's queue) or failed.
// Otherwise the drain would stop until the next event of its type.
TEST(PersistentEventStorageChainTest, TheNewestBatchCutShortLeadsWhenTheLeaderGoesUnconfirmed) {
  // The same scenario runs once with the leader failing and once with its completion destroyed
  // uncalled.
  for (const bool leaderFails : {false, true}) {
    SCOPED_TRACE(leaderFails ? "leader failed" : "leader dropped");
    PersistentEventStorage queue(std::make_shared<pelto::test::InMemoryLocalStorage>());
    int told = 0;
    storeThreeBatchesOfLaunches(queue, told);

    RecordingSender leader;
    RecordingSender older;
    RecordingSender newest;
    queue.tracking({makeEvent(TrackedEventType::launch, "new1")}, leader.callback());
    queue.tracking({makeEvent(TrackedEventType::launch, "new2")}, older.callback());
    // `older` and `newest` are picked while `leader` still leads the drain.
    queue.tracking({makeEvent(TrackedEventType::launch, "new3")}, newest.callback());
    // `older` is confirmed while another leads, so it starts nothing.
    older.completion(kSuccess);
    EXPECT_EQ(told, 0) << "confirmed while another led";
    if (leaderFails) {
      leader.completion(kFailure);
    } else {
      leader.completion = nullptr;
    }
    // An unconfirmed leader tells nothing itself; it only hands the lead on.
    EXPECT_EQ(told, 0);
    // `older` has already finished, so the lead passed to `newest`, whose confirmation now tells
    // the handler.
    newest.completion(kSuccess);
    EXPECT_EQ(told, 1) << "the newest batch took the lead";
  }
}

// Events confirmed before they ever reached a store that refuses every write leave nothing
// behind in memory.
TEST_F(PersistentEventStorageTest, EventsConfirmedBeforeReachingTheStoreLeaveNothingUnwritten) {
  // The store refuses every write from the start, so L1 lives only in memory.
  storage_->rejectWrites = true;
  queue_.tracking({makeEvent(TrackedEventType::launch, "L1")}, sender_.callback());
  // Even with a zero timeout, flush reports false while a write is pending.
  EXPECT_FALSE(queue_.flush(std::chrono::milliseconds(0)));
  sender_.completion(kSuccess);
  // After confirmation nothing remains to write, so flush succeeds although the store still
  // refuses writes.
  EXPECT_TRUE(queue_.flush(std::chrono::milliseconds(0)));
  RecordingSender again;
  queue_.sendBacklog(TrackedEventType::launch, again.callback());
  // The confirmed L1 is not offered again.
  EXPECT_EQ(again.calls, 0);
}
