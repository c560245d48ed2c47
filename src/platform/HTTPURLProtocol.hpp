// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/URLProtocol.hpp"
#include "platform/CurlEngine.hpp"
#include "platform/LoadState.hpp"
#include "platform/SerialExecutor.hpp"

namespace pelto::platform::detail {

/// The built-in protocol for http and https URLs, over the process-wide `CurlEngine`. The
/// request's `timeoutInterval` is its inactivity limit. Client calls arrive in order on the
/// worker pool, never on the engine's I/O thread; none arrives once `stopLoading` returned
/// (one already running on another thread may still finish).
class HTTPURLProtocol final : public URLProtocol {
 public:
  using URLProtocol::URLProtocol;

  static bool canInit(const URLRequest& request);
  static URLRequest canonicalRequest(const URLRequest& request) { return request; }
  static const std::shared_ptr<const URLProtocolClass>& protocolClass() {
    return protocolClassOf<HTTPURLProtocol>();
  }

  void startLoading() override;
  void stopLoading() override;

 private:
  class Observer;
  void deliver(std::function<void(URLProtocol&, URLProtocolClient&)> call, bool last);

  std::mutex mutex_;
  LoadState load_;  // ends with stopLoading: the client hears nothing after that
  std::optional<CurlEngine::TransferID> transfer_;  // until the transfer has completed
  std::shared_ptr<SerialExecutor> executor_ = SerialExecutor::make();
};

}  // namespace pelto::platform::detail
