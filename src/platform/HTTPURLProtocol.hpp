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
  /// What the I/O thread heard of the transfer in one pass, in the order the client hears it.
  struct Events {
    std::shared_ptr<const HTTPURLResponse> response;
    std::optional<Data> data;
    std::optional<std::error_code> end;  // set by the last hand-over; empty code: finished
  };
  void deliver(Events events);
  bool isLoading();

  std::mutex mutex_;
  LoadState load_;  // ends with stopLoading: the client hears nothing after that
  std::optional<CurlEngine::TransferID> transfer_;  // until the transfer has completed
  std::shared_ptr<SerialExecutor> executor_ = SerialExecutor::make();
};

}  // namespace pelto::platform::detail
