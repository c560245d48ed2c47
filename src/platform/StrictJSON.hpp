// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pelto::platform::detail {

/// Reads exactly one RFC 8259 JSON text (strict: no comments, no trailing bytes, no raw NUL, no
/// number that overflows to infinity) whose containers nest at most `maxDepth` levels. Hostile
/// input therefore cannot exhaust the stack of whoever later copies or prints the value. Never
/// throws; no value for anything refused. The one reader behind every JSON the code takes in.
std::optional<nlohmann::json> parseStrictJSON(std::string_view text, std::size_t maxDepth) noexcept;

/// Tells whether an element of a top-level array stays in the document.
using ElementFilter = std::function<bool(const nlohmann::json& element)>;

/// The same, but each object or array element of a top-level array is handed to `keep` as soon
/// as it is read, and dropped at once when `keep` says so: a list answer whose entries are of no
/// use never holds them all in memory. Scalar elements always stay.
std::optional<nlohmann::json> parseStrictJSON(std::string_view text, std::size_t maxDepth,
                                              const ElementFilter& keep) noexcept;

}  // namespace pelto::platform::detail
