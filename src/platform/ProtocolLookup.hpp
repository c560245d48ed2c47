// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <vector>

#include "platform/URLProtocolClass.hpp"
#include "pelto/platform/URLRequest.hpp"

namespace pelto::platform::detail {

/// The protocol class that loads `request`: the first of `preferred` whose `canInit` accepts
/// it, else the first registered one, else the built-in HTTP(S) protocol; none for other
/// schemes.
std::shared_ptr<const URLProtocolClass> findProtocolClass(
    const std::vector<std::shared_ptr<const URLProtocolClass>>& preferred, const URLRequest& request);

}  // namespace pelto::platform::detail
