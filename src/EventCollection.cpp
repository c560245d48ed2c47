/*
 * Converts an event queue to and from the storage map {"object": [...]}, and checks at compile
 * time that both the collection and Event satisfy StorableLocalObject.
 */
#include "EventCollection.hpp"

namespace pelto {

static_assert(StorableLocalObject<EventCollection>);
static_assert(StorableLocalObject<Event>);

platform::Value::Dictionary EventCollection::attributes() const {
  platform::Value::Array list;
  list.reserve(events.size());
  for (const auto& event : events) list.emplace_back(event.attributes());
  return {{"object", platform::Value(std::move(list))}};
}

std::optional<EventCollection> EventCollection::fromAttributes(
    platform::Value::Dictionary attributes) {
  const auto object = attributes.find("object");
  if (object == attributes.end()) return std::nullopt;
  auto* list = object->second.arrayIf();
  if (list == nullptr) return std::nullopt;
  // Every element is checked before any is decoded. One element that is not a map rejects the
  // whole collection, while a map that Event::fromAttributes refuses is only skipped.
  for (const auto& element : *list) {
    if (!element.isDictionary()) return std::nullopt;
  }
  std::vector<Event> events;
  events.reserve(list->size());
  for (auto& element : *list) {
    // Moving out of the element is allowed because attributes was taken by value.
    if (auto event = Event::fromAttributes(std::move(*element.dictionaryIf()))) {
      events.push_back(std::move(*event));
    }
  }
  return EventCollection(std::move(events));
}

}  // namespace pelto
