// SPDX-License-Identifier: MIT
#include "http/HTTPMethod.hpp"

#include <array>

namespace pelto {
namespace {

// Ordered by the enum's values: a verb's index here is its underlying int, which both conversions
// below rely on.
constexpr std::array<std::string_view, 6> kNames = {"HEAD", "GET", "POST", "PUT", "DELETE", "PATCH"};

}  // namespace

std::string_view toString(HTTPMethod method) noexcept { return kNames.at(static_cast<std::size_t>(method)); }

std::optional<HTTPMethod> httpMethodFromString(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // A linear, exact match: "POST" stops at index 2, while "post" or " POST" match nothing.
    if (kNames[i] == text) return static_cast<HTTPMethod>(i);
  }
  return std::nullopt;
}

}  // namespace pelto
