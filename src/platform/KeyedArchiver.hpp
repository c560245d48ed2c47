// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

  /// A list kept as {key: [elements]} can be edited at the level of its elements' bytes:
  /// appending or dropping an element then costs that element, not a decode and re-encode of the
  /// whole list. The element's byte form is what `archive` writes for it after the header.
  static std::optional<Data> archiveElement(const Value& value) noexcept;

  /// One element of a list archive: where its bytes lie and what they decode to.
  struct ListElement {
    std::size_t offset = 0;
    std::size_t size = 0;
    Value value;
  };
  /// The elements of an archive of exactly {key: [elements]}, in order; no value when the bytes
  /// are malformed or hold anything else (another root, other keys).
  static std::optional<std::vector<ListElement>> unarchiveList(std::span<const std::uint8_t> bytes,
                                                               std::string_view key) noexcept;
  /// The archive of {key: [elements]} from each element's byte form (as `archiveElement` gives
  /// it, not checked); the elements follow one another from `listElementsOffset(key)` on.
  static std::optional<Data> archiveList(std::string_view key,
                                         std::span<const std::span<const std::uint8_t>> elements) noexcept;
  static std::size_t listElementsOffset(std::string_view key) noexcept;

  KeyedArchiver() = delete;
};

}  // namespace pelto::platform
