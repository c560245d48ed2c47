// SPDX-License-Identifier: MIT
#include "platform/Value.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/UTF8.hpp"

namespace pelto::platform {

namespace {

// Recursion is bounded by the value's own depth; values come from our code or from a bounded
// JSON reader, and the archiver refuses anything deeper than its limit.
std::optional<nlohmann::json> toJSONImpl(const Value& value) {
  switch (value.type()) {
    case Value::Type::string: {
      const auto& s = *value.stringIf();
      // Strings that are not valid UTF-8 are refused here because nlohmann's dump throws on
      // invalid UTF-8 by default. A check at this point turns that throw into no value.
      if (!isValidUTF8(s)) return std::nullopt;
      return nlohmann::json(s);
    }
    case Value::Type::integer:
      return nlohmann::json(*value.integerIf());
    case Value::Type::real: {
      double d = *value.realIf();
      // NaN and the infinities have no JSON number form, and nlohmann would write them as null.
      // fromJSON refuses null, so such a value could never come back.
      if (!std::isfinite(d)) return std::nullopt;
      return nlohmann::json(d);
    }
    case Value::Type::boolean:
      return nlohmann::json(*value.booleanIf());
    // Dates and data have no JSON counterpart. The whole conversion fails rather than leaving them
    // out, and the array and dictionary cases pass that failure up from any depth.
    case Value::Type::date:
    case Value::Type::data:
      return std::nullopt;
    case Value::Type::array: {
      auto out = nlohmann::json::array();
      for (const auto& element : *value.arrayIf()) {
        auto converted = toJSONImpl(element);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Value::Type::dictionary: {
      auto out = nlohmann::json::object();
      for (const auto& [key, element] : *value.dictionaryIf()) {
        // Keys are checked as well as values, since an object key with invalid UTF-8 would make
        // dump throw just as a string value would.
        if (!isValidUTF8(key)) return std::nullopt;
        auto converted = toJSONImpl(element);
        if (!converted) return std::nullopt;
        out.emplace(key, std::move(*converted));
      }
      return out;
    }
  }
  // Reached only when type() gives an index outside Type.
  return std::nullopt;
}

}  // namespace

// Every failure inside toJSONImpl is an empty optional, so the caller needs one check, whether the
// cause was a date, NaN, bad UTF-8 or a failed allocation.
std::optional<nlohmann::json> Value::toJSON() const {
  try {
    return toJSONImpl(*this);
  } catch (const std::exception&) {  // allocation failure only
    return std::nullopt;
  }
}

std::optional<Value> Value::fromJSON(const nlohmann::json& json) {
  using Kind = nlohmann::json::value_t;
  switch (json.type()) {
    case Kind::string:
      // Unlike toJSON, a string is not checked for UTF-8 here.
      return Value(json.get_ref<const std::string&>());
    case Kind::boolean:
      return Value(json.get<bool>());
    case Kind::number_integer:
      return Value(json.get<std::int64_t>());
    // Example: 42 stays the integer 42. UINT64_MAX, which is above INT64_MAX, becomes the real
    // 1.8446744073709552e19, losing precision instead of wrapping to a negative integer.
    case Kind::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(static_cast<double>(u));
      }
      return Value(static_cast<std::int64_t>(u));
    }
    case Kind::number_float:
      return Value(json.get<double>());
    case Kind::array: {
      Array out;
      out.reserve(json.size());
      for (const auto& element : json) {
        auto converted = fromJSON(element);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return Value(std::move(out));
    }
    case Kind::object: {
      Dictionary out;
      // The key is copied from items(). A failing element anywhere drops the whole dictionary, as
      // in the array case.
      for (const auto& [key, element] : json.items()) {
        auto converted = fromJSON(element);
        if (!converted) return std::nullopt;
        out.emplace(key, std::move(*converted));
      }
      return Value(std::move(out));
    }
    // Null has no property-list form, so one null at any depth makes the whole value fail.
    case Kind::null:
    case Kind::binary:
    case Kind::discarded:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pelto::platform
