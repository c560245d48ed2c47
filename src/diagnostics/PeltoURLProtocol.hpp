// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "pelto/PeltoLogger.hpp"
#include "platform/URLConnection.hpp"
#include "platform/URLConnectionDelegate.hpp"
#include "platform/URLProtocol.hpp"
#include "platform/URLProtocolClass.hpp"

namespace pelto {

/// Logs every HTTP exchange that passes through it: takes over each request not yet marked
/// "handled", re-issues a marked copy over a `URLConnection`, hands everything that comes back to
/// its client unchanged and then tells the class-level logger (client first, logger second).
class PeltoURLProtocol final : public platform::URLProtocol, public platform::URLConnectionDelegate {
 public:
  PeltoURLProtocol(platform::URLRequest request, std::shared_ptr<const platform::URLResponse> cachedResponse,
                   std::shared_ptr<platform::URLProtocolClient> client);

  /// Where traffic is reported; nothing at start. Replaceable at any time from any thread; each
  /// callback reads it when it runs.
  static std::shared_ptr<PeltoLogger> logger();
  static void setLogger(std::shared_ptr<PeltoLogger> logger);

  /// Process-wide registration with the URL-loading system (`register`/`unregister`).
  static void registerProtocol();
  static void unregisterProtocol();
  /// The class object to put in a session configuration's protocol classes.
  static const std::shared_ptr<const platform::URLProtocolClass>& protocolClass();

  /// True exactly when the request does not carry the "handled" property.
  static bool canInit(const platform::URLRequest& request);
  static platform::URLRequest canonicalRequest(const platform::URLRequest& request) { return request; }

  void startLoading() override;
  void stopLoading() override;

  void didReceiveResponse(platform::URLConnection& connection,
                          std::shared_ptr<const platform::URLResponse> response) override;
  void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, std::error_code error) override;

 private:
  // startLoading and stopLoading come from the loading system's threads, the connection's
  // callbacks from a pool worker; the lock is never held while calling out.
  std::mutex mutex_;
  std::shared_ptr<platform::URLConnection> connection_;
  std::optional<platform::Data> data_;
  std::shared_ptr<const platform::URLResponse> response_;
  std::optional<platform::URLRequest> newRequest_;
};

}  // namespace pelto
