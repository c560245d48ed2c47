// SPDX-License-Identifier: MIT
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
/// How many times one execution chain may re-authenticate after a refused token. A service that
/// refuses every fresh token would otherwise keep the chain (and the serial queue) busy forever;
/// the refusal after the last re-authentication is reported as the operation's outcome.
inline constexpr int MAX_REAUTHENTICATION = 3;

}  // namespace pelto::PeltoQueueConstant
