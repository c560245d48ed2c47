// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "model/JSONEncodable.hpp"
#include "model/LocalObjectType.hpp"
#include "pelto/TrackedEventType.hpp"
#include "pelto/platform/Date.hpp"
#include "platform/Value.hpp"

namespace pelto {

/// One tracked event. Equal when uuid, type and timestamp are equal; properties take no part.
///
/// Properties are a JSON object. Whatever could neither be sent as JSON nor kept in the store
/// is dropped when the event is made (ill-formed UTF-8 strings or keys, non-finite numbers,
/// binary values, nesting deeper than 512 levels; a non-object becomes an empty object), so an
/// event can never poison the batch it travels in. JSON null members are sent but not stored
/// (the store holds property-list values only).
///
/// Immutable, so copies share the uuid and properties: the stored queue, and every batch picked
/// from it that waits for its turn on the operation queue, hold one copy of each event's data.
/// Moving is copying, so an event moved from stays whole.
class Event final : public JSONEncodable, public LocalObjectType {
 public:
  /// A new event: a fresh random upper-case UUID and the current time.
  Event(TrackedEventType type, nlohmann::json properties);
  Event(TrackedEventType type, std::string uuid, platform::Date timestamp,
        nlohmann::json properties);

  Event(const Event&) = default;
  Event& operator=(const Event&) = default;
  ~Event() override = default;

  TrackedEventType eventType() const noexcept { return type_; }
  const std::string& uuid() const noexcept { return shared_->uuid; }
  platform::Date timestamp() const noexcept { return timestamp_; }
  const nlohmann::json& properties() const noexcept { return shared_->properties; }

  /// {"uuid", "type": name, "timestamp": ISO 8601 text, "attributes": properties}.
  nlohmann::json encodeJSON() const override;

  /// {"uuid", "type": name, "timestamp": date value, "properties": map}.
  platform::Value::Dictionary attributes() const override;
  /// No event unless "uuid" is a string, "timestamp" a date, "properties" a map and "type" a
  /// string (any text: names other than "launch" and "clickthru" read as `undefined`).
  static std::optional<Event> fromAttributes(platform::Value::Dictionary attributes);

  /// True when `attributes` is exactly what `attributes()` of the event it decodes to would
  /// give back, so a stored entry may be kept as it is instead of decoded and re-encoded.
  static bool isCanonicalAttributes(const platform::Value::Dictionary& attributes) noexcept;

  friend bool operator==(const Event& a, const Event& b) noexcept {
    return a.uuid() == b.uuid() && a.type_ == b.type_ && a.timestamp_ == b.timestamp_;
  }

 private:
  struct Clean {};  // properties already hold only what may be sent and stored
  Event(Clean, TrackedEventType type, std::string uuid, platform::Date timestamp,
        nlohmann::json properties);

  struct Shared {
    std::string uuid;
    nlohmann::json properties;
  };

  TrackedEventType type_;
  platform::Date timestamp_;
  std::shared_ptr<const Shared> shared_;  // never null
};

}  // namespace pelto
