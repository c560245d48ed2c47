// SPDX-License-Identifier: MIT
#include "diagnostics/PeltoURLProtocol.hpp"

namespace pelto {
namespace {

// The re-issued copy carries this property, and canInit turns away any request that has it, so the
// copy is not taken over a second time.
constexpr const char* kHandledKey = "handled";

// One slot serves every instance. logger() hands out a copy of the pointer, so a logger replaced
// during a callback stays alive until that callback ends.
struct LoggerSlot {
  std::mutex mutex;
  std::shared_ptr<PeltoLogger> logger;
};

LoggerSlot& loggerSlot() {
  static auto* slot = new LoggerSlot();  // read by loads that may outlive static teardown
  return *slot;
}

}  // namespace

PeltoURLProtocol::PeltoURLProtocol(platform::URLRequest request,
                                   std::shared_ptr<const platform::URLResponse> cachedResponse,
                                   std::shared_ptr<platform::URLProtocolClient> client)
    : URLProtocol(std::move(request), std::move(cachedResponse), std::move(client)) {}

std::shared_ptr<PeltoLogger> PeltoURLProtocol::logger() {
  auto& slot = loggerSlot();
  std::lock_guard lock(slot.mutex);
  return slot.logger;
}

void PeltoURLProtocol::setLogger(std::shared_ptr<PeltoLogger> logger) {
  auto& slot = loggerSlot();
  std::lock_guard lock(slot.mutex);
  slot.logger = std::move(logger);
}

const std::shared_ptr<const platform::URLProtocolClass>& PeltoURLProtocol::protocolClass() {
  return platform::protocolClassOf<PeltoURLProtocol>();
}

void PeltoURLProtocol::registerProtocol() { platform::URLProtocol::registerClass(protocolClass()); }

void PeltoURLProtocol::unregisterProtocol() { platform::URLProtocol::unregisterClass(protocolClass()); }

bool PeltoURLProtocol::canInit(const platform::URLRequest& request) {
  // Only the presence of the property counts, so any stored value, even false, marks the request
  // as handled.
  return !platform::URLProtocol::property(kHandledKey, request).has_value();
}

void PeltoURLProtocol::startLoading() {
  // The property is set on a copy, so the request that request() returns stays unmarked.
  platform::URLRequest marked = request();
  {
    std::lock_guard lock(mutex_);
    if (newRequest_) return;  // started before
    platform::URLProtocol::setProperty(true, kHandledKey, marked);
    newRequest_ = marked;
  }
  // Logged before the connection starts so that a request's line always precedes its answer's.
  if (auto log = logger()) log->log(marked);
  // shared_from_this requires the protocol to be owned by a shared_ptr already.
  auto self = std::static_pointer_cast<PeltoURLProtocol>(shared_from_this());
  auto connection = platform::URLConnection::make(std::move(marked), self);
  std::lock_guard lock(mutex_);
  connection_ = std::move(connection);
}

void PeltoURLProtocol::stopLoading() {
  std::shared_ptr<platform::URLConnection> connection;
  {
    std::lock_guard lock(mutex_);
    // The connection is taken out under the lock and cancelled after it is released, so cancel
    // never runs with the lock held. A second stopLoading finds nothing to cancel.
    connection = std::move(connection_);
  }
  if (connection) connection->cancel();
}

void PeltoURLProtocol::didReceiveResponse(platform::URLConnection&,
                                          std::shared_ptr<const platform::URLResponse> response) {
  if (const auto& receiver = client()) {
    // The request's cache policy number is passed on as the storage policy, untranslated.
    auto policy = static_cast<platform::URLCacheStoragePolicy>(static_cast<int>(request().cachePolicy()));
    receiver->didReceiveResponse(*this, response, policy);
  }
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
  // Until the first response arrives, data_ is empty, and didReceiveData drops what comes. Each
  // later response, such as a 200 after a redirect's 301, starts the buffer again.
  data_.emplace();  // only the body after the last response is logged
}

void PeltoURLProtocol::didReceiveData(platform::URLConnection&, const platform::Data& data) {
  if (const auto& receiver = client()) receiver->didLoadData(*this, data);
  std::lock_guard lock(mutex_);
  if (data_) data_->insert(data_->end(), data.begin(), data.end());
}

void PeltoURLProtocol::didFinishLoading(platform::URLConnection&) {
  if (const auto& receiver = client()) receiver->didFinishLoading(*this);
  std::shared_ptr<const platform::URLResponse> response;
  std::optional<platform::Data> data;
  {
    std::lock_guard lock(mutex_);
    response = response_;
    // Moving the body out leaves data_ empty, so later data is no longer buffered.
    data = std::move(data_);
  }
  // A load that finishes without any response logs nothing, not even its request a second time.
  if (!response) return;
  if (auto log = logger()) log->log(*response, data);
}

void PeltoURLProtocol::didFailWithError(platform::URLConnection&, std::error_code error) {
  if (const auto& receiver = client()) receiver->didFailWithError(*this, error);
  // On failure, only the error is logged; the response and body gathered so far are not.
  if (auto log = logger()) log->log(error);
}

}  // namespace pelto
