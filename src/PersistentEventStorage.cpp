#include "PersistentEventStorage.hpp"

#include <algorithm>
#include <unordered_set>

#include "EventCollection.hpp"
#include "LocalStorageKeys.hpp"

namespace pelto {

struct PersistentEventStorage::Shared {
  explicit Shared(std::shared_ptr<LocalStorageType> store)
      : internalQueue("Pelto"), storage(std::move(store)) {}

  std::vector<Event> read() const {
    auto collection = storage->get(LocalStorageKeys::events);
    return collection ? std::move(collection->events) : std::vector<Event>{};
  }

  void write(std::vector<Event> events) {
    storage->set(EventCollection(std::move(events)), LocalStorageKeys::events);
  }

  void persist(const std::vector<Event>& added) {
    internalQueue.sync([&] {
      auto events = read();
      events.insert(events.end(), added.begin(), added.end());
      write(std::move(events));
    });
  }

  void remove(const std::vector<Event>& sent) {
    internalQueue.sync([&] {
      auto events = read();
      // Events are equal by uuid, type and timestamp; the uuid narrows the search to a hash
      // lookup, the full equality decides.
      std::unordered_multimap<std::string_view, const Event*> confirmed;
      confirmed.reserve(sent.size());
      for (const auto& event : sent) confirmed.emplace(event.uuid(), &event);
      std::erase_if(events, [&](const Event& stored) {
        const auto [first, last] = confirmed.equal_range(stored.uuid());
        return std::any_of(first, last, [&](const auto& entry) { return *entry.second == stored; });
      });
      write(std::move(events));
    });
  }

  platform::DispatchQueue internalQueue;
  std::shared_ptr<LocalStorageType> storage;
};

PersistentEventStorage::PersistentEventStorage(std::shared_ptr<LocalStorageType> storage)
    : shared_(std::make_shared<Shared>(storage)), storage_(std::move(storage)) {}

std::vector<Event> PersistentEventStorage::storedEvents() const { return shared_->read(); }

void PersistentEventStorage::setStoredEvents(std::vector<Event> events) {
  shared_->internalQueue.sync([&] { shared_->write(std::move(events)); });
}

void PersistentEventStorage::tracking(const std::vector<Event>& events, const Callback& callback) {
  if (events.empty()) return;
  shared_->persist(events);

  const auto type = events.front().eventType();
  auto batch = storedEvents();
  std::erase_if(batch, [type](const Event& event) { return event.eventType() != type; });

  if (!callback) return;
  auto sent = std::make_shared<const std::vector<Event>>(batch);
  callback(std::move(batch), [shared = shared_, sent](const PeltoResult<NoResult>& result) {
    if (result.isSuccess()) shared->remove(*sent);
  });
}

}  // namespace pelto
