// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "http/URLSessionType.hpp"
#include "platform/URLSession.hpp"

namespace pelto {

/// The platform session seen through `URLSessionType`.
std::shared_ptr<URLSessionType> asURLSessionType(std::shared_ptr<platform::URLSession> session);

}  // namespace pelto
