// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "pelto/Message.hpp"

namespace pelto {

/// The device's inbox, handed to the host's delegate (shared through `std::shared_ptr`). Built
/// only from the service's JSON list.
class PELTOPUSH_EXPORT MessageCollection {
 public:
  /// Keeps, in order, the objects that make a valid `Message`; the others are skipped silently.
  explicit MessageCollection(const std::vector<nlohmann::json>& json);

  std::vector<Message> messages;
};

}  // namespace pelto
