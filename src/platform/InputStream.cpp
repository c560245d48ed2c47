// SPDX-License-Identifier: MIT
#include "pelto/platform/InputStream.hpp"

#include <algorithm>
#include <cstring>

namespace pelto::platform {

// Copies up to capacity bytes from the read offset and moves it on; once every byte has been read
// it returns 0. Holding the mutex keeps concurrent readers from getting the same bytes.
std::ptrdiff_t DataInputStream::read(std::uint8_t* buffer, std::size_t capacity) {
  std::lock_guard lock(mutex_);
  std::size_t count = std::min(capacity, data_.size() - offset_);
  if (count > 0) std::memcpy(buffer, data_.data() + offset_, count);
  offset_ += count;
  return static_cast<std::ptrdiff_t>(count);
}

bool DataInputStream::hasBytesAvailable() const {
  std::lock_guard lock(mutex_);
  return offset_ < data_.size();
}

}  // namespace pelto::platform
