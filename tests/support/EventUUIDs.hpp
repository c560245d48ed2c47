// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "model/Event.hpp"

namespace pelto::test {

/// The events' identifiers in order: the shortest way to compare batches.
inline std::vector<std::string> uuids(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.uuid());
  return out;
}

}  // namespace pelto::test
