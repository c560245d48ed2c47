#pragma once

#include <cstdint>
#include <string_view>

namespace pelto::PeltoQueueConstant {

/// Upper bound of the retry budget of one execution.
inline constexpr std::int64_t MAX_RETRY = 3;
/// Exclusive upper bound, in whole seconds, of the random wait before a resend.
inline constexpr std::uint32_t MAX_SEC = 15;
/// Stands for a missing device identifier or push token in a request.
inline constexpr std::string_view NONE = "";

}  // namespace pelto::PeltoQueueConstant
