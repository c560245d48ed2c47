// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace pelto {

/// An HTTP verb. The case index is also its hash value.
enum class HTTPMethod : int { HEAD = 0, GET = 1, POST = 2, PUT = 3, DELETE = 4, PATCH = 5 };

/// The verb's own name: "HEAD", "GET", ...
std::string_view toString(HTTPMethod method) noexcept;

/// Exactly one of the six names (case-sensitive, no trimming), else no value.
std::optional<HTTPMethod> httpMethodFromString(std::string_view text) noexcept;

}  // namespace pelto

template <>
struct std::hash<pelto::HTTPMethod> {
  std::size_t operator()(pelto::HTTPMethod method) const noexcept { return static_cast<std::size_t>(method); }
};
