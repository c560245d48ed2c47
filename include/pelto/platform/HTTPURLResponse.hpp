// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "pelto/platform/HTTPHeaderFields.hpp"
#include "pelto/platform/URLResponse.hpp"

namespace pelto::platform {

/// A response received over HTTP(S): status code and header fields.
class PELTOPUSH_EXPORT HTTPURLResponse final : public URLResponse {
 public:
  HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headerFields);

  int statusCode() const noexcept { return statusCode_; }
  const HTTPHeaderFields& allHeaderFields() const noexcept { return headers_; }
  std::optional<std::string> value(std::string_view headerField) const;

  /// The lower-case reason phrase of a status code ("ok", "not found"); codes without a phrase
  /// of their own get the phrase of their class ("success", "client error", ...).
  static std::string localizedString(int statusCode);

 private:
  int statusCode_;
  HTTPHeaderFields headers_;
};

}  // namespace pelto::platform
