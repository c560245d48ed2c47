/*
 * Builds messages from JSON objects in their order, skipping any that Message::fromJSON rejects,
 * so the collection may be shorter than the input.
 */
#include "pelto/MessageCollection.hpp"

namespace pelto {

MessageCollection::MessageCollection(const std::vector<nlohmann::json>& json) {
  messages.reserve(json.size());
  for (const auto& object : json) {
    if (auto message = Message::fromJSON(object)) messages.push_back(std::move(*message));
  }
}

}  // namespace pelto
