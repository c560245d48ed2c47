// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "pelto/platform/Data.hpp"

namespace pelto {

/// The library's only JSON reader and writer. Stateless; every function is thread-safe and
/// never throws.
///
/// Reading accepts exactly RFC 8259 JSON text in UTF-8: ill-formed UTF-8, unpaired surrogate
/// escapes, control characters in strings, trailing bytes after the value, comments, and numbers
/// too large for a double (which would read as infinity) are refused. A leading UTF-8 byte-order
/// mark is ignored, as RFC 8259 section 8.1 allows. Containers may nest at most `kMaxDepth`
/// levels, so hostile input cannot exhaust the stack of the reader, the writer or the destructor.
class JSONParser {
 public:
  static constexpr std::size_t kMaxDepth = 512;

  /// The pretty-printed (two-space indented, one member per line) UTF-8 text of `json`. No value
  /// when `json` is not an object, is an empty object, or is not valid JSON
  /// (`isValidJSONObject`), or when a string holds ill-formed UTF-8.
  static std::optional<platform::Data> encode(const nlohmann::json& json) noexcept;

  /// A zero-length buffer gives an empty object. Otherwise the buffer must hold an object or an
  /// array at the top level; an object is returned, anything else gives no value.
  static std::optional<nlohmann::json> decode(const platform::Data& data) noexcept;

  /// A zero-length buffer gives an empty list. Otherwise the buffer must hold an array whose
  /// elements are all objects; they are returned in order. Anything else gives no value.
  static std::optional<std::vector<nlohmann::json>> decodeJSONArray(
      const platform::Data& data) noexcept;
  /// The same, but an object for which `keep` gives false is dropped as soon as it is read
  /// (before the rest of the list), so entries the caller would skip never pile up in memory.
  static std::optional<std::vector<nlohmann::json>> decodeJSONArray(
      const platform::Data& data, const std::function<bool(const nlohmann::json&)>& keep) noexcept;

  /// The strict reader behind `decode`: any RFC 8259 text, whatever its top-level value.
  static std::optional<nlohmann::json> parseDocument(std::string_view text) noexcept;

  /// True when every value in `json` is a string, a finite number, a boolean, null, an array or
  /// an object, recursively, nested at most `kMaxDepth` levels (binary values are not JSON).
  static bool isValidJSONObject(const nlohmann::json& json) noexcept;
};

}  // namespace pelto
