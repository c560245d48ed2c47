// SPDX-License-Identifier: MIT
#include "model/Event.hpp"

#include <cmath>

#include "model/JSONParser.hpp"
#include "platform/ISO8601DateFormatter.hpp"
#include "platform/UTF8.hpp"
#include "platform/UUID.hpp"

namespace pelto {

namespace {

using nlohmann::json;
using platform::Value;

// The one date formatter of the event forms: UTC, milliseconds, "Z" (for example
// "2018-04-06T14:05:09.123Z"), whatever the process's time zone and locale. Built once on
// first use and shared by every thread.
const platform::ISO8601DateFormatter& iso8601() noexcept {
  // A function-local static is initialised once, safely across threads, on the first call.
  static const platform::ISO8601DateFormatter formatter;
  return formatter;
}

// Properties sit three levels deep both where they are stored ({"object": [{"properties": ...}]})
// and where they are sent ({"events": [{"attributes": ...}]}); both writers refuse anything nested
// JSONParser::kMaxDepth levels or more, so properties get that bound minus the wrapping.
constexpr std::size_t kWrappingDepth = 3;
// A property container at depth d is nested d + 3 levels deep in either written form. Refusing
// containers at d ≥ kMaxPropertyDepth keeps the total below JSONParser::kMaxDepth.
constexpr std::size_t kMaxPropertyDepth = JSONParser::kMaxDepth - kWrappingDepth;

// Recursion is bounded by kMaxPropertyDepth: deeper content is dropped.
std::optional<json> sanitized(const json& value, std::size_t depth) {
  // Returns nullopt for a value that must be dropped. A container loses only its bad members, so
  // {"a": NaN, "b": 1} becomes {"b": 1}.
  switch (value.type()) {
    case json::value_t::object: {
      // A container at the depth bound is dropped whole, with all its content. Scalars at that
      // depth are still kept.
      if (depth >= kMaxPropertyDepth) return std::nullopt;
      json out = json::object();
      for (const auto& [key, member] : value.items()) {
        // A key that is not UTF-8 drops its member, whatever the value.
        if (!platform::isValidUTF8(key)) continue;
        if (auto clean = sanitized(member, depth + 1)) out.emplace(key, std::move(*clean));
      }
      return out;
    }
    case json::value_t::array: {
      if (depth >= kMaxPropertyDepth) return std::nullopt;
      json out = json::array();
      for (const auto& element : value) {
        if (auto clean = sanitized(element, depth + 1)) out.push_back(std::move(*clean));
      }
      return out;
    }
    case json::value_t::string:
      // A string that is not UTF-8 is dropped, because the writers could not send it.
      if (!platform::isValidUTF8(value.get_ref<const std::string&>())) return std::nullopt;
      return value;
    case json::value_t::number_float:
      // NaN and infinities have no JSON number form, so they are dropped.
      if (!std::isfinite(value.get<double>())) return std::nullopt;
      return value;
    case json::value_t::binary:
    case json::value_t::discarded:
      // Neither binary nor discarded values can be written as JSON text.
      return std::nullopt;
    default:
      // Null, booleans and integers pass unchanged.
      return value;
  }
}

json sanitizedObject(const json& properties) {
  // Anything other than an object, such as an array or null, yields an empty object, so an event's
  // properties are always an object.
  if (!properties.is_object()) return json::object();
  return sanitized(properties, 0).value_or(json::object());
}

// Properties are already sanitised; only null has no property-list form.
std::optional<Value> toValue(const json& value) {
  // Only null, or any type not listed, gives nullopt. Containers then skip that member, so {"a":
  // null} becomes an empty dictionary.
  switch (value.type()) {
    case json::value_t::object: {
      Value::Dictionary out;
      for (const auto& [key, member] : value.items()) {
        if (auto v = toValue(member)) out.emplace(key, std::move(*v));
      }
      return Value(std::move(out));
    }
    case json::value_t::array: {
      Value::Array out;
      out.reserve(value.size());
      for (const auto& element : value) {
        if (auto v = toValue(element)) out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case json::value_t::string:
      return Value(value.get_ref<const std::string&>());
    case json::value_t::boolean:
      return Value(value.get<bool>());
    case json::value_t::number_integer:
      return Value(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto raw = value.get<std::uint64_t>();
      // Values above INT64_MAX do not fit the integer case, so they become a double and lose
      // precision. For example, 18446744073709551615 is stored as about 1.8e19.
      if (raw > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(raw));
      return Value(static_cast<std::int64_t>(raw));
    }
    case json::value_t::number_float:
      return Value(value.get<double>());
    default:
      return std::nullopt;
  }
}

// Stored values may come from anywhere; keep only what JSON can carry. Dates become their
// ISO 8601 text; data, non-finite reals and ill-formed strings are dropped. The store bounds the
// nesting depth of what it gives back.
std::optional<json> toJSON(const Value& value) {
  // Walks a stored value and keeps only what JSON can carry. Containers skip members that give
  // nullopt instead of failing as a whole.
  switch (value.type()) {
    case Value::Type::dictionary: {
      json out = json::object();
      for (const auto& [key, member] : *value.dictionaryIf()) {
        // As in sanitising, a key that is not UTF-8 drops its member.
        if (!platform::isValidUTF8(key)) continue;
        if (auto j = toJSON(member)) out.emplace(key, std::move(*j));
      }
      return out;
    }
    case Value::Type::array: {
      json out = json::array();
      for (const auto& element : *value.arrayIf()) {
        if (auto j = toJSON(element)) out.push_back(std::move(*j));
      }
      return out;
    }
    case Value::Type::string:
      if (!platform::isValidUTF8(*value.stringIf())) return std::nullopt;
      return json(*value.stringIf());
    case Value::Type::integer:
      return json(*value.integerIf());
    case Value::Type::real:
      if (!std::isfinite(*value.realIf())) return std::nullopt;
      return json(*value.realIf());
    case Value::Type::boolean:
      return json(*value.booleanIf());
    case Value::Type::date:
      // A date becomes text in the shared ISO 8601 format, so it comes back from toValue as a
      // string, not a date.
      return json(iso8601().string(*value.dateIf()));
    case Value::Type::data:
      return std::nullopt;
  }
  // Reached only for a type value outside the enumeration.
  return std::nullopt;
}

// Whether toValue(toJSON(value)) == value: no dates, data, non-finite reals or ill-formed text.
bool isCanonicalProperty(const Value& value) noexcept {
  // The result mirrors toJSON's drops case by case. Any value that toJSON would change or drop
  // makes the whole value non-canonical.
  switch (value.type()) {
    case Value::Type::dictionary:
      for (const auto& [key, member] : *value.dictionaryIf()) {
        if (!platform::isValidUTF8(key) || !isCanonicalProperty(member)) return false;
      }
      return true;
    case Value::Type::array:
      for (const auto& element : *value.arrayIf()) {
        if (!isCanonicalProperty(element)) return false;
      }
      return true;
    case Value::Type::string:
      return platform::isValidUTF8(*value.stringIf());
    case Value::Type::real:
      return std::isfinite(*value.realIf());
    case Value::Type::integer:
    case Value::Type::boolean:
      return true;
    case Value::Type::date:
    // toJSON would turn a date into a string and drop data, so neither survives a round trip.
    case Value::Type::data:
      return false;
  }
  return false;
}

}  // namespace

// A new event gets a random UUID string and the current date.
Event::Event(TrackedEventType type, nlohmann::json properties)
    : Event(type, platform::UUID::random().uuidString(), platform::currentDate(),
            std::move(properties)) {}

// Caller-supplied properties are sanitised here. The uuid and properties are held behind a shared
// pointer to const.
Event::Event(TrackedEventType type, std::string uuid, platform::Date timestamp,
             nlohmann::json properties)
    : type_(type),
      timestamp_(timestamp),
      shared_(std::make_shared<const Shared>(Shared{std::move(uuid), sanitizedObject(properties)})) {}

// The Clean tag skips sanitising, so the caller must pass properties that are already sendable, as
// fromAttributes does through toJSON.
Event::Event(Clean, TrackedEventType type, std::string uuid, platform::Date timestamp,
             nlohmann::json properties)
    : type_(type),
      timestamp_(timestamp),
      shared_(std::make_shared<const Shared>(Shared{std::move(uuid), std::move(properties)})) {}

// The sent form writes the timestamp as UTC ISO 8601 text and places the properties under
// "attributes".
nlohmann::json Event::encodeJSON() const {
  return {{"uuid", uuid()},
          {"type", type_.name()},
          {"timestamp", iso8601().string(timestamp_)},
          {"attributes", properties()}};
}

// The stored form keeps the timestamp as a date and names the properties "properties". An empty
// dictionary stands in if the conversion gives nothing.
platform::Value::Dictionary Event::attributes() const {
  auto properties = toValue(this->properties());
  return {{"uuid", Value(uuid())},
          {"type", Value(type_.name())},
          {"timestamp", Value(timestamp_)},
          {"properties", properties ? std::move(*properties) : Value(Value::Dictionary{})}};
}

// The dictionary is taken by value so the uuid string can be moved out. Extra keys are ignored
// here, unlike in isCanonicalAttributes.
std::optional<Event> Event::fromAttributes(platform::Value::Dictionary attributes) {
  auto field = [&attributes](const char* key) -> Value* {
    const auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : &it->second;
  };
  Value* uuid = field("uuid");
  Value* timestamp = field("timestamp");
  Value* properties = field("properties");
  Value* type = field("type");
  // A missing field or one of the wrong type rejects the whole record; nothing is repaired.
  if (uuid == nullptr || !uuid->isString() || timestamp == nullptr || !timestamp->isDate() ||
      properties == nullptr || !properties->isDictionary() || type == nullptr ||
      !type->isString()) {
    return std::nullopt;
  }
  // toJSON keeps only what may be sent, and the store bounds the nesting depth.
  return Event(Clean{}, TrackedEventType::convert(*type->stringIf()), std::move(*uuid->stringIf()),
               *timestamp->dateIf(), toJSON(*properties).value_or(json::object()));
}

bool Event::isCanonicalAttributes(const platform::Value::Dictionary& attributes) noexcept {
  // Exactly four keys are required, so any extra key makes the record non-canonical.
  if (attributes.size() != 4) return false;
  const auto uuid = attributes.find("uuid");
  const auto type = attributes.find("type");
  const auto timestamp = attributes.find("timestamp");
  const auto properties = attributes.find("properties");
  if (uuid == attributes.end() || !uuid->second.isString() || type == attributes.end() ||
      !type->second.isString() || timestamp == attributes.end() || !timestamp->second.isDate() ||
      properties == attributes.end() || !properties->second.isDictionary()) {
    return false;
  }
  const auto& name = *type->second.stringIf();
  // A type name that convert maps to a different name would change on reading, so such a record is
  // not canonical.
  return TrackedEventType::convert(name).name() == name && isCanonicalProperty(properties->second);
}

}  // namespace pelto
