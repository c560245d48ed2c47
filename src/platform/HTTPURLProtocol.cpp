// SPDX-License-Identifier: MIT
#include "platform/HTTPURLProtocol.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace pelto::platform::detail {

// Runs on the I/O thread, so it only queues the client calls for the worker pool. It holds a
// pass's response and body back and hands them over with the end, or at the end of the pass: one
// pool task, and one wake-up, per pass instead of one per event.
class HTTPURLProtocol::Observer final : public TransferObserver {
 public:
  explicit Observer(std::shared_ptr<HTTPURLProtocol> protocol) : protocol_(std::move(protocol)) {}

  void transferDidReceiveResponse(std::shared_ptr<const HTTPURLResponse> response) override {
    pending_.response = std::move(response);
  }

  void transferDidReceiveData(Data chunk) override {
    if (!pending_.data) {
      pending_.data = std::move(chunk);
    } else {
      pending_.data->insert(pending_.data->end(), chunk.begin(), chunk.end());
    }
  }

  void transferDidComplete(std::error_code error) override {
    pending_.end = error;
    protocol_->deliver(std::exchange(pending_, {}));
  }

  void transferPassDidEnd() override {
    if (pending_.response || pending_.data) protocol_->deliver(std::exchange(pending_, {}));
  }

 private:
  std::shared_ptr<HTTPURLProtocol> protocol_;
  Events pending_;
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

void HTTPURLProtocol::deliver(Events events) {
  if (events.end) {
    std::lock_guard lock(mutex_);
    transfer_.reset();  // a later stopLoading has no transfer left to cancel
  }
  auto self = std::static_pointer_cast<HTTPURLProtocol>(shared_from_this());
  executor_->post([self, events = std::move(events)]() mutable {
    // Checked before every call: a client call may itself stop the load.
    if (events.response && self->isLoading()) {
      if (const auto& client = self->client()) {
        client->didReceiveResponse(*self, std::move(events.response), URLCacheStoragePolicy::allowed);
      }
    }
    if (events.data && self->isLoading()) {
      if (const auto& client = self->client()) client->didLoadData(*self, std::move(*events.data));
    }
    if (events.end && self->isLoading()) {
      if (const auto& client = self->client()) {
        if (*events.end) {
          client->didFailWithError(*self, *events.end);
        } else {
          client->didFinishLoading(*self);
        }
      }
    }
  });
}

bool HTTPURLProtocol::isLoading() {
  std::lock_guard lock(mutex_);
  return !load_.hasEnded();
}

}  // namespace pelto::platform::detail
