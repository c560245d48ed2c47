// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pelto/platform/Data.hpp"
#include "pelto/platform/HTTPHeaderFields.hpp"
#include "pelto/platform/InputStream.hpp"
#include "pelto/platform/URL.hpp"

namespace pelto::platform {

/// How a request may use cached responses. The numbers are the ones the OS uses.
enum class URLRequestCachePolicy : int {
  useProtocolCachePolicy = 0,
  reloadIgnoringLocalCacheData = 1,
  returnCacheDataElseLoad = 2,
  returnCacheDataDontLoad = 3,
};

/// A value attached to a request for URL protocols to read (never sent on the wire).
using URLRequestProperty = std::variant<bool, std::int64_t, double, std::string>;

/// One HTTP request: a value type, copied freely. A body stream, when present, is shared by the
/// copies and can be read once.
class PELTOPUSH_EXPORT URLRequest {
 public:
  using Seconds = std::chrono::duration<double>;
  static constexpr Seconds kDefaultTimeoutInterval{60.0};

  explicit URLRequest(URL url,
                      URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::useProtocolCachePolicy,
                      Seconds timeoutInterval = kDefaultTimeoutInterval);

  const URL& url() const noexcept { return url_; }
  void setURL(URL url) { url_ = std::move(url); }

  const std::string& httpMethod() const noexcept { return method_; }  ///< "GET" unless set
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

  URLRequestCachePolicy cachePolicy() const noexcept { return cachePolicy_; }
  void setCachePolicy(URLRequestCachePolicy policy) noexcept { cachePolicy_ = policy; }

  Seconds timeoutInterval() const noexcept { return timeout_; }
  void setTimeoutInterval(Seconds timeout) noexcept { timeout_ = timeout; }

  const HTTPHeaderFields& allHTTPHeaderFields() const noexcept { return headers_; }
  std::optional<std::string> value(std::string_view headerField) const;
  /// Replaces any value the field had (names compare without case); no value removes it.
  void setValue(std::optional<std::string> value, std::string_view headerField);
  /// Appends to an existing value with ", " as HTTP allows for repeated fields.
  void addValue(std::string_view value, std::string_view headerField);

  const std::optional<Data>& httpBody() const noexcept { return body_; }
  /// Setting a body removes any body stream, and the other way round.
  void setHTTPBody(std::optional<Data> body);
  const std::shared_ptr<InputStream>& httpBodyStream() const noexcept { return bodyStream_; }
  void setHTTPBodyStream(std::shared_ptr<InputStream> stream);

  std::optional<URLRequestProperty> property(std::string_view key) const;
  void setProperty(URLRequestProperty value, std::string_view key);
  void removeProperty(std::string_view key);

 private:
  URL url_;
  std::string method_ = "GET";
  URLRequestCachePolicy cachePolicy_;
  Seconds timeout_;
  HTTPHeaderFields headers_;
  std::optional<Data> body_;
  std::shared_ptr<InputStream> bodyStream_;
  std::map<std::string, URLRequestProperty, std::less<>> properties_;
};

}  // namespace pelto::platform
