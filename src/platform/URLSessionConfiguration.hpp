// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/TransportSettings.hpp"

namespace pelto::platform {

class URLProtocolClass;

/// What a session is made of: the protocols it tries first, its time-outs and how its HTTP(S)
/// transfers trust servers and reach them.
struct URLSessionConfiguration {
  using Seconds = std::chrono::duration<double>;

  /// Asked in order before the process-wide registered protocols and the built-in HTTP(S) one.
  std::vector<std::shared_ptr<const URLProtocolClass>> protocolClasses;
  /// Longest wait for more bytes while a request is in flight.
  Seconds timeoutIntervalForRequest{60.0};
  /// Longest life of one whole request.
  Seconds timeoutIntervalForResource{7 * 24 * 3600.0};
  /// Given to every request of the session (see `TransportSettings::applyTo`); empty by default.
  TransportSettings transport;

  static URLSessionConfiguration defaultConfiguration() { return {}; }
};

}  // namespace pelto::platform
