// SPDX-License-Identifier: MIT
#include "capi/Boundary.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "model/JSONParser.hpp"

namespace pelto::capi {

// Uses malloc, not new, so the buffer can be released with std::free in pelto_string_free. Returns
// null only when the allocation fails.
char* copyString(std::string_view text) noexcept {
  // malloc, so that hosts in any language can free it through pelto_string_free.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  // The copy has size plus one bytes, and the terminator goes in the last one, so hosts can read
  // the result as an ordinary C string.
  copy[text.size()] = '\0';
  return copy;
}

std::optional<nlohmann::json> parseObject(const char* text) noexcept {
  if (!text) return std::nullopt;
  auto json = JSONParser::parseDocument(text);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

std::chrono::milliseconds timeout(std::int64_t milliseconds) noexcept {
  // 30 days in milliseconds is 30 × 86 400 000 = 2 592 000 000. For example, -5 becomes 0, and
  // 10^12 becomes 2 592 000 000.
  constexpr std::int64_t kMax = std::int64_t{30} * 24 * 60 * 60 * 1000;
  return std::chrono::milliseconds(std::clamp<std::int64_t>(milliseconds, 0, kMax));
}

}  // namespace pelto::capi

// Takes any string this library hands out, including null, because std::free(nullptr) does
// nothing.
extern "C" void pelto_string_free(char* string) { std::free(string); }
