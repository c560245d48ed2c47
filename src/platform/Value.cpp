#include "pelto/platform/Value.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace pelto::platform {

bool isValidUTF8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    std::uint32_t code;
    std::uint32_t minimum;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

namespace {

// Recursion is bounded by the value's own depth; values come from our code or from a bounded
// JSON reader, and the archiver refuses anything deeper than its limit.
std::optional<nlohmann::json> toJSONImpl(const Value& value) {
  switch (value.type()) {
    case Value::Type::string: {
      const auto& s = *value.stringIf();
      if (!isValidUTF8(s)) return std::nullopt;
      return nlohmann::json(s);
    }
    case Value::Type::integer:
      return nlohmann::json(*value.integerIf());
    case Value::Type::real: {
      double d = *value.realIf();
      if (!std::isfinite(d)) return std::nullopt;
      return nlohmann::json(d);
    }
    case Value::Type::boolean:
      return nlohmann::json(*value.booleanIf());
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
        if (!isValidUTF8(key)) return std::nullopt;
        auto converted = toJSONImpl(element);
        if (!converted) return std::nullopt;
        out.emplace(key, std::move(*converted));
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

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
      return Value(json.get_ref<const std::string&>());
    case Kind::boolean:
      return Value(json.get<bool>());
    case Kind::number_integer:
      return Value(json.get<std::int64_t>());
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
      for (const auto& [key, element] : json.items()) {
        auto converted = fromJSON(element);
        if (!converted) return std::nullopt;
        out.emplace(key, std::move(*converted));
      }
      return Value(std::move(out));
    }
    case Kind::null:
    case Kind::binary:
    case Kind::discarded:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pelto::platform
