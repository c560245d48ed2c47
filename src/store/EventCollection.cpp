// SPDX-License-Identifier: MIT
#include "store/EventCollection.hpp"

namespace pelto {

// These are compile-time checks that both types satisfy the StorableLocalObject concept.
static_assert(StorableLocalObject<EventCollection>);
static_assert(StorableLocalObject<Event>);

// Attributes are taken by value so that the list can be moved out without a copy.
std::optional<platform::Value::Array> EventCollection::entries(platform::Value::Dictionary attributes) {
  const auto object = attributes.find(LIST_KEY);
  if (object == attributes.end()) return std::nullopt;
  auto* list = object->second.arrayIf();
  if (list == nullptr) return std::nullopt;
  // The check is all or nothing: a list such as [{…}, 3] gives no value at all.
  for (const auto& element : *list) {
    if (!element.isDictionary()) return std::nullopt;
  }
  return std::move(*list);
}

platform::Value::Dictionary EventCollection::storedForm(platform::Value::Array entries) {
  return {{std::string(LIST_KEY), platform::Value(std::move(entries))}};
}

platform::Value::Dictionary EventCollection::attributes() const {
  platform::Value::Array list;
  list.reserve(events.size());
  for (const auto& event : events) list.emplace_back(event.attributes());
  return storedForm(std::move(list));
}

std::optional<EventCollection> EventCollection::fromAttributes(platform::Value::Dictionary attributes) {
  auto list = entries(std::move(attributes));
  if (!list) return std::nullopt;
  std::vector<Event> events;
  events.reserve(list->size());
  for (auto& element : *list) {
    // The dereference is guarded because entries() accepted only maps. A map that fails Event
    // decoding is skipped, so [valid, invalid] yields one event.
    if (auto event = Event::fromAttributes(std::move(*element.dictionaryIf()))) {
      events.push_back(std::move(*event));
    }
  }
  // An empty list gives an empty collection rather than no value.
  return EventCollection(std::move(events));
}

}  // namespace pelto
