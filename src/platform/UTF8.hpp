// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace pelto::platform {

/// True when `bytes` is well-formed UTF-8 (RFC 3629): no overlong forms, no surrogate code
/// points, nothing above U+10FFFF, no truncated sequence.
bool isValidUTF8(std::string_view bytes) noexcept;

}  // namespace pelto::platform
