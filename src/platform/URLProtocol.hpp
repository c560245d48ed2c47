// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/URLProtocolClass.hpp"
#include "platform/URLProtocolClient.hpp"
#include "pelto/platform/URLRequest.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto::platform {

/// One load of one request by a protocol. The URL-loading system makes an instance through its
/// `URLProtocolClass`, calls `startLoading` once, and calls `stopLoading` once when the load
/// ends for any reason (finished, failed, cancelled, timed out): after `stopLoading` the
/// instance must not call its client again.
///
/// The instance holds its client strongly; the loading system keeps the instance until the load
/// ends and then lets go of it, which ends that cycle. `startLoading` runs on the thread that
/// started the load (the one calling `URLSessionDataTask::resume` or making a `URLConnection`),
/// so it must not block; `stopLoading` may run on any thread, concurrently with the protocol's
/// own work.
class URLProtocol : public std::enable_shared_from_this<URLProtocol> {
 public:
  URLProtocol(URLRequest request, std::shared_ptr<const URLResponse> cachedResponse,
              std::shared_ptr<URLProtocolClient> client);
  virtual ~URLProtocol() = default;

  URLProtocol(const URLProtocol&) = delete;
  URLProtocol& operator=(const URLProtocol&) = delete;

  const URLRequest& request() const noexcept { return request_; }
  const std::shared_ptr<const URLResponse>& cachedResponse() const noexcept { return cachedResponse_; }
  const std::shared_ptr<URLProtocolClient>& client() const noexcept { return client_; }

  virtual void startLoading() = 0;
  virtual void stopLoading() = 0;

  /// Adds `protocolClass` to the process-wide list, ahead of the classes registered before it
  /// (registering a class again moves it to the front). False for a null class. Thread-safe.
  static bool registerClass(std::shared_ptr<const URLProtocolClass> protocolClass);
  static void unregisterClass(const std::shared_ptr<const URLProtocolClass>& protocolClass);
  /// The registered classes, most recently registered first.
  static std::vector<std::shared_ptr<const URLProtocolClass>> registeredClasses();

  /// Per-request values for protocols; they travel with copies of the request.
  static std::optional<URLRequestProperty> property(std::string_view key, const URLRequest& request);
  static void setProperty(URLRequestProperty value, std::string_view key, URLRequest& request);
  static void removeProperty(std::string_view key, URLRequest& request);

 private:
  const URLRequest request_;
  const std::shared_ptr<const URLResponse> cachedResponse_;
  const std::shared_ptr<URLProtocolClient> client_;
};

}  // namespace pelto::platform
