// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/Event.hpp"
#include "model/LocalObjectType.hpp"

namespace pelto {

/// The stored queue of unsent events, oldest first, as kept under "PELTO_EVENTS".
class EventCollection final : public LocalObjectType {
 public:
  /// The one key of the stored map; its value is the list of entries.
  static constexpr std::string_view LIST_KEY = "object";

  explicit EventCollection(std::vector<Event> events) : events(std::move(events)) {}

  /// {"object": [attribute map of each event, in order]}.
  platform::Value::Dictionary attributes() const override;
  /// No collection unless "object" is a list of maps; maps that are not events are skipped.
  static std::optional<EventCollection> fromAttributes(platform::Value::Dictionary attributes);

  /// The stored form's one reader and writer, at the level of entries (attribute maps), for a
  /// store that rewrites the queue without decoding every event. `entries` gives the list
  /// under "object" when it is a list of maps, else nothing; `storedForm` wraps a list.
  static std::optional<platform::Value::Array> entries(platform::Value::Dictionary attributes);
  static platform::Value::Dictionary storedForm(platform::Value::Array entries);

  std::vector<Event> events;
};

}  // namespace pelto
