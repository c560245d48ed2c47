// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace pelto::platform {

class URLProtocolClass;

/// What a session is made of: the protocols it tries first and its time-outs.
struct URLSessionConfiguration {
  using Seconds = std::chrono::duration<double>;

  /// Asked in order before the process-wide registered protocols and the built-in HTTP(S) one.
  std::vector<std::shared_ptr<const URLProtocolClass>> protocolClasses;
  /// Longest wait for more bytes while a request is in flight.
  Seconds timeoutIntervalForRequest{60.0};
  /// Longest life of one whole request.
  Seconds timeoutIntervalForResource{7 * 24 * 3600.0};

  static URLSessionConfiguration defaultConfiguration() { return {}; }
};

}  // namespace pelto::platform
