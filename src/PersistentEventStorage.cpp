#include "PersistentEventStorage.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "EventCollection.hpp"
#include "LocalStorageKeys.hpp"

namespace pelto {

using platform::Value;

// The read-modify-write steps work on the stored attribute maps rather than on Event objects:
// an entry already in the form Event writes is kept as it is, and only others are decoded and
// re-encoded (or dropped when they are no event). The result is the same as decoding the whole
// collection and storing it again, without rebuilding every stored event on every write.
struct PersistentEventStorage::Shared {
  explicit Shared(std::shared_ptr<LocalStorageType> store)
      : internalQueue("Pelto"), storage(std::move(store)) {}

  // The stored entries, each as Event::attributes() would give it; empty when the stored value
  // is not {"object": [maps...]}.
  Value::Array readEntries() const {
    auto stored = storage->get(LocalValue<Value::Dictionary>{LocalStorageKeys::events.key});
    if (!stored) return {};
    const auto object = stored->find("object");
    if (object == stored->end() || !object->second.isArray()) return {};
    auto& list = *object->second.arrayIf();
    if (!std::all_of(list.begin(), list.end(), [](const Value& v) { return v.isDictionary(); })) {
      return {};
    }
    Value::Array entries;
    entries.reserve(list.size() + 1);
    for (auto& element : list) {
      auto& map = *element.dictionaryIf();
      if (Event::isCanonicalAttributes(map)) {
        entries.push_back(std::move(element));
      } else if (auto event = Event::fromAttributes(std::move(map))) {
        entries.emplace_back(event->attributes());
      }
    }
    return entries;
  }

  std::vector<Event> read(std::optional<TrackedEventType> only = std::nullopt) const {
    std::vector<Event> events;
    for (auto& entry : readEntries()) {
      auto& map = *entry.dictionaryIf();
      if (only && TrackedEventType::convert(*map.at("type").stringIf()) != *only) continue;
      if (auto event = Event::fromAttributes(std::move(map))) events.push_back(std::move(*event));
    }
    return events;
  }

  void write(Value::Array entries) {
    storage->setValue(Value(Value::Dictionary{{"object", Value(std::move(entries))}}),
                      LocalStorageKeys::events.key);
  }

  void writeEvents(const std::vector<Event>& events) {
    Value::Array entries;
    entries.reserve(events.size());
    for (const auto& event : events) entries.emplace_back(event.attributes());
    write(std::move(entries));
  }

  void persist(const std::vector<Event>& added) {
    internalQueue.sync([&] {
      auto entries = readEntries();
      for (const auto& event : added) entries.emplace_back(event.attributes());
      write(std::move(entries));
    });
  }

  void remove(const std::vector<Event>& sent) {
    internalQueue.sync([&] {
      auto entries = readEntries();
      // Equality of events is uuid, type and timestamp; the uuid narrows the search to a hash
      // lookup, the other two decide.
      std::unordered_multimap<std::string_view, const Event*> confirmed;
      confirmed.reserve(sent.size());
      for (const auto& event : sent) confirmed.emplace(event.uuid(), &event);
      std::erase_if(entries, [&](const Value& entry) {
        const auto& map = *entry.dictionaryIf();
        const auto [first, last] = confirmed.equal_range(*map.at("uuid").stringIf());
        return std::any_of(first, last, [&](const auto& match) {
          const Event& event = *match.second;
          return event.eventType().name() == *map.at("type").stringIf() &&
                 event.timestamp() == *map.at("timestamp").dateIf();
        });
      });
      write(std::move(entries));
    });
  }

  platform::DispatchQueue internalQueue;
  std::shared_ptr<LocalStorageType> storage;
};

PersistentEventStorage::PersistentEventStorage(std::shared_ptr<LocalStorageType> storage)
    : shared_(std::make_shared<Shared>(storage)), storage_(std::move(storage)) {}

std::vector<Event> PersistentEventStorage::storedEvents() const { return shared_->read(); }

void PersistentEventStorage::setStoredEvents(std::vector<Event> events) {
  shared_->internalQueue.sync([&] { shared_->writeEvents(events); });
}

void PersistentEventStorage::tracking(const std::vector<Event>& events, const Callback& callback) {
  if (events.empty()) return;
  shared_->persist(events);

  // Outside the queue, as described: may overlap a removal confirmed on another thread.
  auto batch = shared_->read(events.front().eventType());

  if (!callback) return;
  auto sent = std::make_shared<const std::vector<Event>>(batch);
  callback(std::move(batch), [shared = shared_, sent](const PeltoResult<NoResult>& result) {
    if (result.isSuccess()) shared->remove(*sent);
  });
}

}  // namespace pelto
