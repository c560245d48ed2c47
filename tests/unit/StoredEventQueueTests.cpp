// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/EventCollection.hpp"
#include "store/LocalStorageKeys.hpp"
#include "store/PersistentEventStorage.hpp"
#include "store/StoredEventQueue.hpp"
#include "platform/KeyedArchiver.hpp"
#include "support/InMemoryLocalStorage.hpp"

using nlohmann::json;
using pelto::Event;
using pelto::EventCollection;
using pelto::StoredEventQueue;
using pelto::TrackedEventType;
using pelto::platform::Data;
using pelto::platform::KeyedArchiver;
using pelto::platform::Value;

namespace {

// A fixed timestamp makes events compare equal after an archive round trip.
Event makeEvent(TrackedEventType type, const std::string& uuid, json properties = json::object()) {
  return Event(type, uuid, pelto::platform::dateFromMillisecondsSince1970(1'600'000'000'000), std::move(properties));
}

// The bytes the collection's own writer gives for `events`: what every byte-level edit must equal.
Data archiveOf(const std::vector<Event>& events) {
  // This dereferences the archive result, assuming that archiving a collection never fails.
  return *KeyedArchiver::archive(Value(EventCollection(events).attributes()));
}

// This collects uuids in queue order, so the tests check order as well as content.
std::vector<std::string> uuidsOf(const StoredEventQueue& queue) {
  std::vector<std::string> out;
  for (const auto& entry : queue.entries()) out.push_back(entry.event->uuid());
  return out;
}

// A clickthru with properties sits between two launches. Edits can therefore remove from the
// middle and the end, and different types share one queue.
const std::vector<Event> kEvents{
    makeEvent(TrackedEventType::launch, "L1"),
    makeEvent(TrackedEventType::clickthru, "C1", {{"message_uid", "m-1"}, {"n", 3}}),
    makeEvent(TrackedEventType::launch, "L2"),
};

}  // namespace

// An edit drops every event the predicate accepts and appends the given events. Its bytes must
// equal a fresh archive of the result, not a patch of the old bytes.
TEST(StoredEventQueue, EditsGiveTheBytesTheCollectionWriterGives) {
  const auto stored = archiveOf(kEvents);
  const auto queue = StoredEventQueue::read(stored);
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->bytes(), stored);  // canonical bytes are kept as they are
  EXPECT_EQ(uuidsOf(*queue), (std::vector<std::string>{"L1", "C1", "L2"}));
  EXPECT_EQ(*queue->entries()[1].event, kEvents[1]);

  const auto added = makeEvent(TrackedEventType::clickthru, "C2", {{"message_uid", "m-2"}});
  const auto edited =
      queue->edited([](const Event& event) { return event.uuid() == "C1" || event.uuid() == "L2"; }, {added});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->bytes(), archiveOf({kEvents[0], added}));
  EXPECT_TRUE(edited->isReadingOf(edited->bytes()));
  EXPECT_EQ(uuidsOf(*edited), (std::vector<std::string>{"L1", "C2"}));
  // The reading it was edited from still describes the old bytes.
  EXPECT_EQ(queue->bytes(), stored);

  // Removing everything yields the archive of an empty collection, not absent bytes.
  const auto emptied = edited->edited([](const Event&) { return true; }, {});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->bytes(), archiveOf({}));
}

// Whatever the store holds, a reading is the queue the collection's own reader would see, in
// the canonical form.
TEST(StoredEventQueue, ReadsWhatTheCollectionReaderReads) {
  // These are L1's attributes in the form EventCollection writes, used as the well-formed entry in
  // each case.
  const auto canonical = kEvents[0].attributes();
  // The odd entry has an extra key and a different timestamp, yet `fromAttributes` must still
  // accept it.
  const Value::Dictionary odd{{"uuid", "U-odd"}, {"type", "launch"},
                              {"timestamp", pelto::platform::dateFromMillisecondsSince1970(5)},
                              {"properties", Value::Dictionary{}}, {"extra", 1}};
  const auto oddEvent = Event::fromAttributes(odd);
  ASSERT_TRUE(oddEvent);
  const Value::Dictionary notAnEvent{{"uuid", "U-bad"}};
  struct Case {
    const char* name;
    std::optional<Data> stored;
    std::vector<Event> expected;
  };
  // A missing value and non-archive bytes both read as an empty queue. A map that is no event is
  // dropped while its neighbours stay. A non-map element empties the whole list. Extra keys beside
  // `object` are ignored. Only an array under `object` counts.
  const Case cases[] = {
      {"nothing stored", std::nullopt, {}},
      {"bytes that are no archive", Data{'n', 'o', 'p', 'e'}, {}},
      {"an entry in another form and one that is no event",
       KeyedArchiver::archive(Value(Value::Dictionary{{"object", Value::Array{odd, notAnEvent, canonical}}})),
       {*oddEvent, kEvents[0]}},
      {"an element that is no map", KeyedArchiver::archive(Value(Value::Dictionary{{"object", Value::Array{canonical, 1}}})),
       {}},
      {"keys beside the list",
       KeyedArchiver::archive(Value(Value::Dictionary{{"a", 1}, {"object", Value::Array{canonical}}})),
       {kEvents[0]}},
      {"another key", KeyedArchiver::archive(Value(Value::Dictionary{{"objects", Value::Array{canonical}}})), {}},
      {"a list at the root", KeyedArchiver::archive(Value(Value::Array{canonical})), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto queue = StoredEventQueue::read(c.stored);
    ASSERT_TRUE(queue);
    // The reading still belongs to its input even when its canonical bytes differ from that input.
    EXPECT_TRUE(queue->isReadingOf(c.stored));
    EXPECT_EQ(queue->bytes(), archiveOf(c.expected));
    ASSERT_EQ(queue->entries().size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(*queue->entries()[i].event, c.expected[i]);
  }
}

// `isReadingOf` compares the exact bytes. One flipped bit in the last byte, a missing value, or a
// different archive all fail. A reading of nothing matches only nothing.
TEST(StoredEventQueue, IsAReadingOnlyOfTheVeryBytes) {
  const auto stored = archiveOf(kEvents);
  const auto queue = StoredEventQueue::read(stored);
  ASSERT_TRUE(queue);
  auto changed = stored;
  changed.back() ^= 1;
  EXPECT_TRUE(queue->isReadingOf(stored));
  EXPECT_FALSE(queue->isReadingOf(changed));
  EXPECT_FALSE(queue->isReadingOf(std::nullopt));
  EXPECT_FALSE(queue->isReadingOf(archiveOf({kEvents[0]})));
  EXPECT_TRUE(StoredEventQueue::read(std::nullopt)->isReadingOf(std::nullopt));
}

// The queue keeps its last reading of the store; a write made behind its back (another object,
// another process) must still be what it reads and edits next.
TEST(StoredEventQueue, AQueueSeesWritesMadeBehindItsBack) {
  // The in-memory storage lets the test write behind the queue's back through the same key.
  auto storage = std::make_shared<pelto::test::InMemoryLocalStorage>();
  pelto::PersistentEventStorage queue(storage);
  const pelto::PersistentEventStorage::Callback ignore = [](auto, auto) {};
  queue.tracking({kEvents[0]}, ignore);
  ASSERT_EQ(queue.storedEvents(), (std::vector<Event>{kEvents[0]}));

  // This replaces the stored collection without going through the queue.
  storage->setValue(Value(EventCollection({kEvents[1]}).attributes()), pelto::LocalStorageKeys::events.key);
  EXPECT_EQ(queue.storedEvents(), (std::vector<Event>{kEvents[1]}));
  queue.tracking({kEvents[2]}, ignore);
  // The next tracking appends to the externally written content, not to the queue's stale reading.
  EXPECT_EQ(storage->archivedValue(pelto::LocalStorageKeys::events.key), archiveOf({kEvents[1], kEvents[2]}));

  // The same bytes written anew by someone else read the same.
  storage->setValue(Value(EventCollection({kEvents[1], kEvents[2]}).attributes()),
                    pelto::LocalStorageKeys::events.key);
  EXPECT_EQ(queue.storedEvents(), (std::vector<Event>{kEvents[1], kEvents[2]}));
}
