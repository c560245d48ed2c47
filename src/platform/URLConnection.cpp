// SPDX-License-Identifier: MIT
#include "platform/URLConnection.hpp"

#include "platform/URLError.hpp"
#include "platform/URLProtocol.hpp"
#include "platform/ProtocolLookup.hpp"
#include "platform/SerialExecutor.hpp"

namespace pelto::platform {

// The protocol's client. It holds the connection, and the connection holds the protocol until
// the load ends: that cycle is what keeps an unreferenced connection loading.
class URLConnection::Relay final : public URLProtocolClient {
 public:
  explicit Relay(std::shared_ptr<URLConnection> connection) : connection_(std::move(connection)) {}

  void didReceiveResponse(URLProtocol& protocol, std::shared_ptr<const URLResponse> response,
                          URLCacheStoragePolicy) override {
    if (!isCurrent(protocol)) return;
    connection_->deliver(false, [response = std::move(response)](URLConnectionDelegate& d, URLConnection& c) {
      d.didReceiveResponse(c, response);
    });
  }
  void didLoadData(URLProtocol& protocol, Data chunk) override {
    if (!isCurrent(protocol)) return;
    connection_->deliver(false, [chunk = std::move(chunk)](URLConnectionDelegate& d, URLConnection& c) {
      d.didReceiveData(c, chunk);
    });
  }
  void didFinishLoading(URLProtocol& protocol) override {
    if (!isCurrent(protocol)) return;
    connection_->deliver(true, [](URLConnectionDelegate& d, URLConnection& c) { d.didFinishLoading(c); });
  }
  void didFailWithError(URLProtocol& protocol, std::error_code error) override {
    if (!isCurrent(protocol)) return;
    if (!error) error = URLErrorCode::unknown;  // a failure must never read as success
    connection_->deliver(true, [error](URLConnectionDelegate& d, URLConnection& c) { d.didFailWithError(c, error); });
  }

 private:
  bool isCurrent(URLProtocol& protocol) {
    std::lock_guard lock(connection_->mutex_);
    return connection_->protocol_.get() == &protocol;
  }

  std::shared_ptr<URLConnection> connection_;
};

std::shared_ptr<URLConnection> URLConnection::make(URLRequest request,
                                                   std::shared_ptr<URLConnectionDelegate> delegate) {
  std::shared_ptr<URLConnection> connection(new URLConnection(std::move(request), std::move(delegate)));
  connection->start();
  return connection;
}

URLConnection::URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)), executor_(detail::SerialExecutor::make()) {}

void URLConnection::start() {
  auto protocolClass = detail::findProtocolClass({}, request_);
  if (!protocolClass) {
    deliver(true, [](URLConnectionDelegate& d, URLConnection& c) { d.didFailWithError(c, URLErrorCode::unsupportedURL); });
    return;
  }
  auto protocol = protocolClass->create(protocolClass->canonicalRequest(request_), nullptr,
                                        std::make_shared<Relay>(shared_from_this()));
  if (!protocol) {
    deliver(true, [](URLConnectionDelegate& d, URLConnection& c) { d.didFailWithError(c, URLErrorCode::unknown); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    protocol_ = protocol;
    load_.start();
    load_.beginStartCall();
  }
  protocol->startLoading();
  std::shared_ptr<URLProtocol> stop;
  {
    std::lock_guard lock(mutex_);
    if (load_.endStartCall()) stop = std::move(protocol_);  // ended while starting: stop only now
  }
  if (stop) stop->stopLoading();
}

std::shared_ptr<URLProtocol> URLConnection::takeProtocolForStop() {
  if (!load_.mayStopNow()) return nullptr;  // start() stops it once startLoading has returned
  return std::move(protocol_);
}

void URLConnection::cancel() {
  std::shared_ptr<URLProtocol> protocol;
  std::shared_ptr<URLConnectionDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (!load_.end()) return;
    protocol = takeProtocolForStop();
    delegate = std::move(delegate_);
  }
  if (protocol) protocol->stopLoading();
}

void URLConnection::deliver(bool last, std::function<void(URLConnectionDelegate&, URLConnection&)> call) {
  bool startReturned;
  {
    std::lock_guard lock(mutex_);
    startReturned = load_.startCallReturned();
  }
  auto task = [self = shared_from_this(), last, call = std::move(call)] {
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<URLProtocol> protocol;
    {
      std::lock_guard lock(self->mutex_);
      if (self->load_.hasEnded()) return;
      delegate = self->delegate_;
      if (last) {
        self->load_.end();
        self->delegate_.reset();
        protocol = self->takeProtocolForStop();
      }
    }
    if (delegate) call(*delegate, *self);
    // The loading system stops every load once it has ended; this also breaks the cycle.
    if (protocol) protocol->stopLoading();
  };
  // Running the delegate right here saves a hand-off, but only once `make` has returned: a
  // delegate called from inside the host's own `make` call could deadlock on the host's locks.
  if (startReturned) {
    executor_->dispatch(std::move(task));
  } else {
    executor_->post(std::move(task));
  }
}

}  // namespace pelto::platform
