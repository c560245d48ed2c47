// SPDX-License-Identifier: MIT
#include "pelto/Message.hpp"

#include <cmath>
#include <limits>

namespace pelto {

namespace {

using nlohmann::json;

// Gives the named member or null when it is absent, so each reader tests presence and type in one
// place.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool readString(const json& object, const char* name, std::string& out) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

// Signed integers are taken as they are, unsigned ones only up to the largest int64, and floats
// are truncated toward zero when the result fits. For example, 3.9 reads as 3, -2.5 as -2, and
// 1e19 is refused; strings, booleans and null fail.
bool readInteger(const json& object, const char* name, std::int64_t& out) {
  const json* value = member(object, name);
  if (value == nullptr) return false;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    out = value->get<std::int64_t>();
    return true;
  }
  if (value->is_number_unsigned()) {
    const auto raw = value->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(raw);
    return true;
  }
  if (value->is_number_float()) {
    // Converting an out-of-range double to an integer is undefined; refuse it instead.
    const double truncated = std::trunc(value->get<double>());
    // Both bounds are powers of two that a double holds exactly; the upper one is excluded because
    // 2^63 itself overflows int64. A NaN fails both comparisons, so the negated test refuses it
    // too.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return false;
    out = static_cast<std::int64_t>(truncated);
    return true;
  }
  return false;
}

}  // namespace

// Both "images" and "extra_data" must be objects before any field is read. Every string, and
// "read_status", must be present with the right type, and "icon" and "main" are read from
// "images". Any exception gives no message.
std::optional<Message> Message::fromJSON(const nlohmann::json& object) noexcept {
  try {
    if (!object.is_object()) return std::nullopt;
    const json* images = member(object, "images");
    const json* extra = member(object, "extra_data");
    if (images == nullptr || !images->is_object() || extra == nullptr || !extra->is_object()) {
      return std::nullopt;
    }
    Message message;
    if (!readString(object, "message_uid", message.message_uid) ||
        !readString(object, "title", message.title) ||
        !readString(object, "subtitle", message.subtitle) ||
        !readString(object, "detail", message.detail) ||
        !readInteger(object, "read_status", message.read_status) ||
        !readString(*images, "icon", message.icon_image) ||
        !readString(*images, "main", message.main_image)) {
      return std::nullopt;
    }
    // The extra data is kept whole, with whatever members it holds.
    message.extra_data = *extra;
    return message;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace pelto
