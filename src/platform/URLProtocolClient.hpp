// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <system_error>

#include "pelto/platform/Data.hpp"
#include "platform/URLCacheStoragePolicy.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto::platform {

class URLProtocol;

/// What a `URLProtocol` tells the URL-loading system about its load. A protocol calls it in this
/// order: zero or more times (`didReceiveResponse`, then `didLoadData`...), then exactly one of
/// `didFinishLoading` / `didFailWithError`; nothing after that, and nothing after its
/// `stopLoading` has returned. The loading system's clients accept calls from any thread.
class URLProtocolClient {
 public:
  virtual ~URLProtocolClient() = default;

  virtual void didReceiveResponse(URLProtocol& protocol, std::shared_ptr<const URLResponse> response,
                                  URLCacheStoragePolicy policy) = 0;
  virtual void didLoadData(URLProtocol& protocol, Data chunk) = 0;
  virtual void didFinishLoading(URLProtocol& protocol) = 0;
  virtual void didFailWithError(URLProtocol& protocol, std::error_code error) = 0;
};

}  // namespace pelto::platform
