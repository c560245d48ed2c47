// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <optional>
#include <system_error>

#include "pelto/platform/Data.hpp"
#include "pelto/platform/URLRequest.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto {

/// Receives the HTTP traffic of the process: one call when a request starts, one when its
/// response is complete, one when loading fails. The traffic-logging URL protocol is the only
/// caller, possibly from several threads at once, so implementations must be thread-safe.
/// Logging must never fail its caller: implementations do not throw.
class PELTOPUSH_EXPORT PeltoLogger {
 public:
  virtual ~PeltoLogger() = default;

  /// A request is being started (`logWithRequest:`).
  virtual void log(const platform::URLRequest& request) noexcept = 0;
  /// A response is complete; `data` is the whole body received, or nothing
  /// (`logWithResponse:data:`).
  virtual void log(const platform::URLResponse& response,
                   const std::optional<platform::Data>& data) noexcept = 0;
  /// Loading failed with `error` (`logWithError:`).
  virtual void log(const std::error_code& error) noexcept = 0;
};

}  // namespace pelto
