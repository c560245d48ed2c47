// SPDX-License-Identifier: MIT
#include "pelto/TrackedEventType.hpp"

namespace pelto {

// Only the three known raw values map; any other integer gives no type, whereas `convert` falls
// back to `undefined`.
std::optional<TrackedEventType> TrackedEventType::fromRawValue(int rawValue) noexcept {
  switch (rawValue) {
    case undefined:
    case launch:
    case clickthru:
      return TrackedEventType(static_cast<Value>(rawValue));
    default:
      return std::nullopt;
  }
}

// Matching is exact and case-sensitive, so "Launch" or an empty string reads as `undefined`.
TrackedEventType TrackedEventType::convert(std::string_view rawValue) noexcept {
  if (rawValue == "launch") return launch;
  if (rawValue == "clickthru") return clickthru;
  return undefined;
}

std::string_view TrackedEventType::name() const noexcept {
  switch (value_) {
    case launch:
      return "launch";
    case clickthru:
      return "clickthru";
    case undefined:
      break;
  }
  return "undefined";
}

}  // namespace pelto
