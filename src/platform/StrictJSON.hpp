#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pelto::platform::detail {

/// Reads exactly one RFC 8259 JSON text (strict: no comments, no trailing bytes, no raw NUL, no
/// number that overflows to infinity) whose containers nest at most `maxDepth` levels. Hostile
/// input therefore cannot exhaust the stack of whoever later copies or prints the value. Never
/// throws; no value for anything refused. The one reader behind every JSON the code takes in.
std::optional<nlohmann::json> parseStrictJSON(std::string_view text, std::size_t maxDepth) noexcept;

}  // namespace pelto::platform::detail
