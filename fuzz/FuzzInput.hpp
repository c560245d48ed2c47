// SPDX-License-Identifier: MIT
#pragma once

// Reads a fuzzer's bytes as a sequence of small structured choices. Never fails: once the bytes
// run out every read gives zero or empty, so any input is a valid (if short) sequence. Kept free
// of libFuzzer's own helpers so that the corpus replays under g++ as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelto::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool empty() const noexcept { return position_ >= size_; }

  std::uint8_t byte() noexcept { return empty() ? 0 : bytes_[position_++]; }

  bool flag() noexcept { return (byte() & 1) != 0; }

  /// Little-endian, from as many bytes as remain (at most four).
  std::uint32_t u32() noexcept {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<std::uint32_t>(byte()) << shift;
    return value;
  }

  /// One of `choices`; the first when none remain to choose with.
  template <class T>
  const T& pick(const std::vector<T>& choices) noexcept {
    return choices[byte() % choices.size()];
  }

  /// A string of at most `maxLength` bytes, its length given by the next byte.
  std::string text(std::size_t maxLength = 255) {
    const std::size_t wanted = std::min<std::size_t>(byte(), maxLength);
    const std::size_t length = std::min(wanted, size_ - std::min(position_, size_));
    std::string out(reinterpret_cast<const char*>(bytes_) + position_, length);
    position_ += length;
    return out;
  }

  /// Whatever is left.
  std::vector<std::uint8_t> rest() {
    if (empty()) return {};
    std::vector<std::uint8_t> out(bytes_ + position_, bytes_ + size_);
    position_ = size_;
    return out;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace pelto::fuzz
