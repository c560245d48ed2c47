// SPDX-License-Identifier: MIT
#include "pelto/MessageCollection.hpp"

namespace pelto {

MessageCollection::MessageCollection(const std::vector<nlohmann::json>& json) {
  // No reserve for json.size(): an answer of many entries that are no messages (`[{},{},...]`)
  // would reserve room for a message per entry, several times the answer's own size.
  for (const auto& object : json) {
    if (auto message = Message::fromJSON(object)) messages.push_back(std::move(*message));
  }
}

}  // namespace pelto
