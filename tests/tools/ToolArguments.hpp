// SPDX-License-Identifier: MIT
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace pelto::test {

/// Reads a whole command-line argument as a decimal integer: false for an empty text, trailing
/// characters or a value out of range, so a tool refuses a mistyped argument instead of using a
/// prefix of it.
template <class Integer>
bool parseWhole(std::string_view text, Integer& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace pelto::test
