// SPDX-License-Identifier: MIT
#include "platform/ProtocolLookup.hpp"

#include "platform/URLProtocol.hpp"
#include "platform/HTTPURLProtocol.hpp"

namespace pelto::platform::detail {

std::shared_ptr<const URLProtocolClass> findProtocolClass(
    const std::vector<std::shared_ptr<const URLProtocolClass>>& preferred, const URLRequest& request) {
  // Null entries are skipped, and the first accepting class wins, so the order of `preferred` sets
  // its priority.
  for (const auto& candidate : preferred) {
    if (candidate && candidate->canInit(request)) return candidate;
  }
  for (const auto& candidate : URLProtocol::registeredClasses()) {
    if (candidate->canInit(request)) return candidate;
  }
  // The built-in HTTP(S) class is asked last, so a preferred or registered class that accepts the
  // request takes it over.
  const auto& builtIn = HTTPURLProtocol::protocolClass();
  if (builtIn->canInit(request)) return builtIn;
  return nullptr;
}

}  // namespace pelto::platform::detail
