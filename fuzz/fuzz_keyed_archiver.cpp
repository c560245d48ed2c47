// SPDX-License-Identifier: MIT
// Hostile archive bytes: decoding must never crash, hang or over-allocate, and whatever it accepts
// is the canonical form (re-archiving gives the very same bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/KeyedArchiver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pelto::platform::KeyedArchiver;
  auto value = KeyedArchiver::unarchive(data, size);
  if (!value) return 0;
  auto again = KeyedArchiver::archive(*value);
  if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0) std::abort();
  (void)value->toJSON();
  return 0;
}
