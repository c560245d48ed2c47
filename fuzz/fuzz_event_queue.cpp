// SPDX-License-Identifier: MIT
// The stored event queue from hostile bytes: whatever the store holds under "PELTO_EVENTS", the
// queue must read it without crashing, hanging or leaking, agree with the one-shot reader of the
// stored collection, offer the oldest events of a type as its batch, remove exactly the events of
// a confirmed batch, append a tracked event after what was stored, and leave the store holding
// only entries in the form it writes itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ArchivedMemoryStorage.hpp"
#include "store/EventCollection.hpp"
#include "store/LocalStorageKeys.hpp"
#include "store/PersistentEventStorage.hpp"

namespace {

using pelto::Event;
using pelto::PersistentEventStorage;
using pelto::TrackedEventType;
using pelto::platform::Data;
using Keys = pelto::LocalStorageKeys;

void require(bool condition) {
  if (!condition) std::abort();
}

// Event equality leaves the properties out; a reader that garbles them must be caught too.
bool same(const std::vector<Event>& a, const std::vector<Event>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Event& x, const Event& y) {
    return x == y && x.properties() == y.properties();
  });
}

std::vector<Event> readWhole(const pelto::fuzz::ArchivedMemoryStorage& storage) {
  auto value = storage.getValue(Keys::events.key);
  auto* attributes = value ? value->dictionaryIf() : nullptr;
  if (attributes == nullptr) return {};
  auto collection = pelto::EventCollection::fromAttributes(std::move(*attributes));
  return collection ? std::move(collection->events) : std::vector<Event>{};
}

std::vector<Event> ofType(const std::vector<Event>& events, TrackedEventType type) {
  std::vector<Event> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [type](const Event& event) { return event.eventType() == type; });
  return out;
}

std::vector<Event> without(const std::vector<Event>& events, const std::vector<Event>& removed) {
  std::vector<Event> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const Event& event) {
    return std::find(removed.begin(), removed.end(), event) == removed.end();
  });
  return out;
}

bool storedInOwnForm(const pelto::fuzz::ArchivedMemoryStorage& storage) {
  auto value = storage.getValue(Keys::events.key);
  auto* attributes = value ? value->dictionaryIf() : nullptr;
  if (attributes == nullptr) return false;
  const auto entries = pelto::EventCollection::entries(std::move(*attributes));
  return entries && std::all_of(entries->begin(), entries->end(), [](const pelto::platform::Value& entry) {
           return Event::isCanonicalAttributes(*entry.dictionaryIf());
         });
}

struct Sender {
  int calls = 0;
  std::vector<Event> batch;
  PersistentEventStorage::Completion completion;

  PersistentEventStorage::Callback callback() {
    return [this](std::vector<Event> events, PersistentEventStorage::Completion done) {
      ++calls;
      batch = std::move(events);
      completion = std::move(done);
    };
  }
};

// The batch of `type` is the oldest stored events of that type, as many as the bounds allow;
// confirming it removes exactly them.
std::vector<Event> sendAndConfirm(PersistentEventStorage& queue, const std::vector<Event>& stored,
                                  TrackedEventType type) {
  const auto candidates = ofType(stored, type);
  Sender sender;
  queue.sendBacklog(type, sender.callback());
  if (candidates.empty()) {
    require(sender.calls == 0);
    return stored;
  }
  require(sender.calls == 1 && !sender.batch.empty());
  require(sender.batch.size() <= PersistentEventStorage::MAX_BATCH_EVENTS);
  require(sender.batch.size() <= candidates.size());
  require(same(sender.batch, std::vector<Event>(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(
                                                                                            sender.batch.size()))));
  sender.completion(pelto::PeltoResult<pelto::NoResult>::success({}));
  const auto left = without(stored, sender.batch);
  require(same(queue.storedEvents(), left));
  return left;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto storage = std::make_shared<pelto::fuzz::ArchivedMemoryStorage>();
  storage->plant(Keys::events.key, Data(bytes, bytes + size));
  PersistentEventStorage queue(storage);

  auto stored = queue.storedEvents();
  require(same(stored, readWhole(*storage)));
  int backlogs = 0;
  queue.setBacklogHandler([&backlogs](TrackedEventType) { ++backlogs; });

  stored = sendAndConfirm(queue, stored, TrackedEventType::launch);
  const Event tracked(TrackedEventType::clickthru, "FUZZ-TRACKED", pelto::platform::dateFromMillisecondsSince1970(0),
                      nlohmann::json{{"message_uid", "m"}});
  Sender sender;
  queue.tracking({tracked}, sender.callback());
  stored.push_back(tracked);
  require(same(queue.storedEvents(), stored));
  require(sender.calls == 1 && !sender.batch.empty() && ofType(sender.batch, TrackedEventType::clickthru).size() ==
                                                           sender.batch.size());
  require(storedInOwnForm(*storage));
  require(backlogs <= 1);
  return 0;
}
