// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>

#include "pelto/platform/URLRequest.hpp"
#include "platform/URLSession.hpp"

namespace pelto {

/// A started-on-demand transfer.
class URLSessionDataTaskType {
 public:
  virtual ~URLSessionDataTaskType() = default;
  virtual void resume() = 0;
  /// The most body bytes the task keeps; a longer body ends it with no data and
  /// `URLErrorCode::dataLengthExceedsMaximum`. Set before `resume`.
  virtual void setMaximumDataLength(std::size_t bytes) = 0;
};

/// The narrow face of a URL session that the HTTP client needs, so it can run over a double.
/// The completion receives (body, response, error) exactly as a platform data task reports them.
class URLSessionType {
 public:
  virtual ~URLSessionType() = default;
  virtual std::shared_ptr<URLSessionDataTaskType> dataTask(const platform::URLRequest& request,
                                                           platform::DataTaskCompletion completionHandler) = 0;
};

}  // namespace pelto
