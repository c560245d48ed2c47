// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>

#include "pelto/platform/Data.hpp"
#include "platform/Value.hpp"

namespace pelto::platform {

/// The byte form of a `Value`: a versioned, self-describing binary encoding (format in
/// docs/storage.md). Decoding trusts nothing in the bytes: every tag, length, count, key order
/// and the nesting depth is checked, and anything malformed gives no value.
class KeyedArchiver {
 public:
  /// Arrays and dictionaries nest at most this deep; deeper values are refused by both
  /// directions, so everything `archive` writes, `unarchive` reads back.
  static constexpr std::size_t MAX_NESTING_DEPTH = 512;
  static constexpr std::uint8_t FORMAT_VERSION = 1;

  /// No value only when `value` nests deeper than MAX_NESTING_DEPTH or holds a string, data or
  /// container larger than 4 GiB - 1.
  static std::optional<Data> archive(const Value& value) noexcept;
  static std::optional<Value> unarchive(const Data& data) noexcept;
  static std::optional<Value> unarchive(const std::uint8_t* bytes, std::size_t size) noexcept;

  KeyedArchiver() = delete;
};

}  // namespace pelto::platform
