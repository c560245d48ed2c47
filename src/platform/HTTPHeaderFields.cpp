// SPDX-License-Identifier: MIT
#include "pelto/platform/HTTPHeaderFields.hpp"

#include <algorithm>

namespace pelto::platform {
namespace {

// Header names are ASCII tokens, and HTTP folds case in ASCII only. std::tolower would consult
// the C locale for every character of every comparison, which showed in the request path's profile.
constexpr unsigned char foldASCII(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return foldASCII(x) < foldASCII(y); });
}

}  // namespace pelto::platform
