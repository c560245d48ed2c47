// SPDX-License-Identifier: MIT
#include "platform/HTTPURLProtocol.hpp"

#include <algorithm>
#include <string>

namespace pelto::platform::detail {

// Runs on the I/O thread, so it only queues the client calls for the worker pool.
class HTTPURLProtocol::Observer final : public TransferObserver {
 public:
  explicit Observer(std::shared_ptr<HTTPURLProtocol> protocol) : protocol_(std::move(protocol)) {}

  void transferDidReceiveResponse(std::shared_ptr<const HTTPURLResponse> response) override {
    protocol_->deliver(
        [response = std::move(response)](URLProtocol& protocol, URLProtocolClient& client) {
          client.didReceiveResponse(protocol, response, URLCacheStoragePolicy::allowed);
        },
        false);
  }

  void transferDidReceiveData(Data chunk) override {
    protocol_->deliver(
        [chunk = std::move(chunk)](URLProtocol& protocol, URLProtocolClient& client) mutable {
          client.didLoadData(protocol, std::move(chunk));
        },
        false);
  }

  void transferDidComplete(std::error_code error) override {
    protocol_->deliver(
        [error](URLProtocol& protocol, URLProtocolClient& client) {
          if (error) {
            client.didFailWithError(protocol, error);
          } else {
            client.didFinishLoading(protocol);
          }
        },
        true);
  }

 private:
  std::shared_ptr<HTTPURLProtocol> protocol_;
};

bool HTTPURLProtocol::canInit(const URLRequest& request) {
  const std::string& scheme = request.url().scheme();
  return scheme == "http" || scheme == "https";
}

void HTTPURLProtocol::startLoading() {
  std::lock_guard lock(mutex_);
  if (!load_.start()) return;
  auto self = std::static_pointer_cast<HTTPURLProtocol>(shared_from_this());
  transfer_ = CurlEngine::shared().start(request(), request().timeoutInterval(), std::make_shared<Observer>(self));
}

void HTTPURLProtocol::stopLoading() {
  std::lock_guard lock(mutex_);
  if (!load_.end()) return;
  if (transfer_) CurlEngine::shared().cancel(*transfer_);
}

void HTTPURLProtocol::deliver(std::function<void(URLProtocol&, URLProtocolClient&)> call, bool last) {
  if (last) {
    std::lock_guard lock(mutex_);
    transfer_.reset();  // a later stopLoading has no transfer left to cancel
  }
  auto self = std::static_pointer_cast<HTTPURLProtocol>(shared_from_this());
  executor_->post([self, call = std::move(call)] {
    {
      std::lock_guard lock(self->mutex_);
      if (self->load_.hasEnded()) return;
    }
    if (const auto& client = self->client()) call(*self, *client);
  });
}

}  // namespace pelto::platform::detail
