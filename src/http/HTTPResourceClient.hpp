// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>

#include "http/HTTPResourceClientType.hpp"
#include "http/URLSessionType.hpp"
#include "pelto/platform/URL.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto {

/// Classifies what a data task reported into the outcome of one exchange. The first matching
/// rule decides: transport error, missing or non-HTTP response, 2xx (parse), other statuses.
/// A parser that throws still gives a result: `std::bad_alloc` gives `other(ENOMEM)` (the answer
/// was too much for the memory left, not malformed), any other exception `couldNotParse(body)`.
AnyResourceResult classifyResponse(const AnyResource::Parser& parse, std::optional<platform::Data> body,
                                   const std::shared_ptr<const platform::URLResponse>& response,
                                   std::error_code error);

/// Sends resources through a URL session relative to the service's base address. Stateless after
/// construction, so any thread may call it.
class HTTPResourceClient final : public HTTPResourceClientType {
 public:
  /// The longest answer body kept. The largest real answer is the inbox list, sent whole: a
  /// message is well under 2 KB, so this holds thousands of them. A longer body stops the load
  /// and fails the request (`other(-1103)`) before anything is parsed: parsing a document costs
  /// many times its size (up to about 30x for a list of empty objects), so the cap is what
  /// bounds the memory an answer can take.
  static constexpr std::size_t kMaximumResponseBytes = 4 * 1024 * 1024;

  HTTPResourceClient(platform::URL baseURL, std::shared_ptr<URLSessionType> session)
      : baseURL_(std::move(baseURL)), session_(std::move(session)) {}

  const platform::URL& baseURL() const noexcept { return baseURL_; }
  const std::shared_ptr<URLSessionType>& session() const noexcept { return session_; }

  void send(AnyResource resource, const HTTPBehavior* behavior, AnyCompletion completion) override;

 private:
  const platform::URL baseURL_;
  const std::shared_ptr<URLSessionType> session_;
};

}  // namespace pelto
