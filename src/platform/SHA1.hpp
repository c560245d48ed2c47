// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelto::platform {

/// The SHA-1 digest of `size` bytes as 40 lower-case hex digits.
std::string sha1Hex(const std::uint8_t* bytes, std::size_t size);

}  // namespace pelto::platform
