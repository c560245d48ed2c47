#pragma once

namespace pelto {

/// The library's version, as sent in the device description.
inline constexpr const char* SDK_VERSION = "1.0.8";

}  // namespace pelto
