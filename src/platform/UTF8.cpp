// SPDX-License-Identifier: MIT
#include "platform/UTF8.hpp"

#include <cstdint>

namespace pelto::platform {

// The lead byte fixes the sequence length (1 to 4), and the second byte's range is narrowed per
// lead. For example, E0 needs A0..BF, so E0 80 80 (an overlong U+0000) fails. ED stops at 9F to
// shut out surrogates, and F4 stops at 8F to cap at U+10FFFF. C0, C1, F5 and above, and stray
// continuation bytes are rejected. Empty input is valid.
bool isValidUTF8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int length;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;  // bounds of the second byte, which exclude overlongs and surrogates
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Checked before reading `p[1]`, so a sequence cut off at the end fails without reading past
    // `end`.
    if (end - p < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace pelto::platform
