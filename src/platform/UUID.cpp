// SPDX-License-Identifier: MIT
#include "platform/UUID.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace pelto::platform {

namespace {

// Retries on EINTR and continues after short reads. On any other error, `random_device` fills only
// the bytes still missing.
void fillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == size) return;
  // getrandom is missing only on very old kernels; random_device still reads the kernel source.
  std::random_device device;
  for (; filled < size; ++filled) out[filled] = static_cast<std::uint8_t>(device());
}

// Returns 0 to 15 for a hexadecimal digit in either case, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Offsets of the four hyphens in the 8-4-4-4-12 form: 8, 8+1+4=13, 18 and 23.
bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

// Forces the version and variant bits while keeping the rest random. For example, byte 6 = 0xB7
// becomes 0x47, and byte 8 = 0x1C becomes 0x9C.
UUID UUID::random() {
  std::array<std::uint8_t, 16> bytes{};
  fillRandom(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  return UUID(bytes);
}

// After the length check, the walk is fixed: 16 digit pairs at 0, 2, 4, 6, 9, ..., 34 fill exactly
// 16 bytes, and the four hyphen offsets must hold '-'. So `text[i + 1]` never goes past index 35.
std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    // "9C" gives 9 << 4 | 12 = 156.
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return UUID(bytes);
}

// Hyphens before bytes 4, 6, 8 and 10 split the 16 bytes as 4-2-2-2-6, giving 8-4-4-4-12 digits. A
// lower-case input to `fromString` comes back upper case.
std::string UUID::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes_[i] >> 4]);
    text.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

}  // namespace pelto::platform
