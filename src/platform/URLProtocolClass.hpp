// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "pelto/platform/URLRequest.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto::platform {

class URLProtocol;
class URLProtocolClient;

/// The class-level face of a URL protocol: decides which requests it loads and makes one
/// `URLProtocol` instance per load. Registered and listed by `std::shared_ptr`; the pointer is
/// its identity. Called from any thread, so implementations must be thread-safe.
class URLProtocolClass {
 public:
  virtual ~URLProtocolClass() = default;

  virtual bool canInit(const URLRequest& request) const = 0;
  /// The form of `request` that is actually loaded; unchanged unless overridden.
  virtual URLRequest canonicalRequest(const URLRequest& request) const { return request; }
  virtual std::shared_ptr<URLProtocol> create(URLRequest request,
                                              std::shared_ptr<const URLResponse> cachedResponse,
                                              std::shared_ptr<URLProtocolClient> client) const = 0;
};

/// The class object of a `URLProtocol` subclass `P` that has static `canInit(const URLRequest&)`
/// and `canonicalRequest(const URLRequest&)` and the base class's constructor. One object per
/// `P` for the whole process, so registering and unregistering it from anywhere match.
template <class P>
const std::shared_ptr<const URLProtocolClass>& protocolClassOf() {
  class Class final : public URLProtocolClass {
   public:
    bool canInit(const URLRequest& request) const override { return P::canInit(request); }
    URLRequest canonicalRequest(const URLRequest& request) const override {
      return P::canonicalRequest(request);
    }
    std::shared_ptr<URLProtocol> create(URLRequest request, std::shared_ptr<const URLResponse> cachedResponse,
                                        std::shared_ptr<URLProtocolClient> client) const override {
      return std::make_shared<P>(std::move(request), std::move(cachedResponse), std::move(client));
    }
  };
  // Leaked on purpose: the registry may be read during static teardown.
  static const auto* instance = new std::shared_ptr<const URLProtocolClass>(std::make_shared<Class>());
  return *instance;
}

}  // namespace pelto::platform
