// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/LoadState.hpp"
#include "platform/URLConnectionDelegate.hpp"
#include "pelto/platform/URLRequest.hpp"

namespace pelto::platform {

class URLProtocol;
namespace detail {
class SerialExecutor;
}

/// Loads one request through the process-wide URL-loading system (the registered protocol
/// classes, most recent first, then the built-in HTTP(S) protocol) and reports to a delegate.
/// Loading starts when the connection is made. The request's `timeoutInterval` is the
/// inactivity limit; there is no overall limit. The connection holds its delegate until the
/// load has ended (finished, failed or cancelled) and keeps itself alive until then, so the
/// caller need not hold it.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  static std::shared_ptr<URLConnection> make(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);

  const URLRequest& originalRequest() const noexcept { return request_; }

  /// Ends the load. Once `cancel` has returned no delegate call begins (one already running on
  /// another thread may still finish). Does nothing after the load has ended. Never waits for
  /// the network.
  void cancel();

  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;

 private:
  class Relay;
  URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);
  void start();
  void deliver(bool last, std::function<void(URLConnectionDelegate&, URLConnection&)> call);
  std::shared_ptr<URLProtocol> takeProtocolForStop();  // with mutex_ held

  const URLRequest request_;
  std::mutex mutex_;
  std::shared_ptr<URLConnectionDelegate> delegate_;
  std::shared_ptr<URLProtocol> protocol_;
  std::shared_ptr<detail::SerialExecutor> executor_;  // keeps the delegate calls in order
  detail::LoadState load_;  // until its start call returned, deliveries are posted: never inside `make`
};

}  // namespace pelto::platform
