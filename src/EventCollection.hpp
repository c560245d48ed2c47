#pragma once

#include <optional>
#include <vector>

#include "Event.hpp"
#include "pelto/LocalObjectType.hpp"

namespace pelto {

/// The stored queue of unsent events, oldest first, as kept under "PELTO_EVENTS".
class EventCollection final : public LocalObjectType {
 public:
  explicit EventCollection(std::vector<Event> events) : events(std::move(events)) {}

  /// {"object": [attribute map of each event, in order]}.
  platform::Value::Dictionary attributes() const override;
  /// No collection unless "object" is a list of maps; maps that are not events are skipped.
  static std::optional<EventCollection> fromAttributes(platform::Value::Dictionary attributes);

  std::vector<Event> events;
};

}  // namespace pelto
