// SPDX-License-Identifier: MIT
#include "pelto/platform/Date.hpp"

namespace pelto::platform {

// floor rounds down to whole milliseconds, so instants before 1970 are never rounded toward zero.
Date currentDate() noexcept {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace pelto::platform
