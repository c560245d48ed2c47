// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <optional>
#include <string_view>

namespace pelto {

/// The kinds of tracked event. Behaves like an enumeration (`TrackedEventType::launch`, usable
/// in `switch`), with the raw values and names the service and the stored events use.
class PELTOPUSH_EXPORT TrackedEventType {
 public:
  enum Value : int { undefined = 0, launch = 1, clickthru = 2 };

  constexpr TrackedEventType(Value value) noexcept : value_(value) {}  // NOLINT: enum-like
  constexpr operator Value() const noexcept { return value_; }         // NOLINT: enum-like

  /// The case with raw value 0, 1 or 2; no value for any other integer.
  static std::optional<TrackedEventType> fromRawValue(int rawValue) noexcept;

  /// The case named exactly `rawValue`: "launch" or "clickthru"; every other text, including
  /// "undefined", "" and other capitalisations, gives `undefined`.
  static TrackedEventType convert(std::string_view rawValue) noexcept;

  constexpr int rawValue() const noexcept { return value_; }
  /// "undefined", "launch" or "clickthru".
  std::string_view name() const noexcept;

 private:
  Value value_;
};

}  // namespace pelto
