// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <system_error>

#include "pelto/platform/Data.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto::platform {

class URLConnection;

/// Hears about one `URLConnection`'s load, in order: responses and data, then exactly one of
/// `didFinishLoading` / `didFailWithError`, unless the connection is cancelled first. Calls
/// come one at a time on a worker of the process-wide pool. Every member is optional.
class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;

  virtual void didReceiveResponse(URLConnection& /*connection*/, std::shared_ptr<const URLResponse> /*response*/) {}
  virtual void didReceiveData(URLConnection& /*connection*/, const Data& /*data*/) {}
  virtual void didFinishLoading(URLConnection& /*connection*/) {}
  virtual void didFailWithError(URLConnection& /*connection*/, std::error_code /*error*/) {}
};

}  // namespace pelto::platform
