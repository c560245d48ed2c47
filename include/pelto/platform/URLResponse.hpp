// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "pelto/platform/URL.hpp"

namespace pelto::platform {

/// The metadata of a response of any protocol. HTTP responses are `HTTPURLResponse`s; code that
/// needs to know asks with `dynamic_cast` / `std::dynamic_pointer_cast`.
class PELTOPUSH_EXPORT URLResponse {
 public:
  URLResponse(URL url, std::optional<std::string> mimeType, std::int64_t expectedContentLength)
      : url_(std::move(url)), mimeType_(std::move(mimeType)), expectedContentLength_(expectedContentLength) {}
  virtual ~URLResponse() = default;

  const URL& url() const noexcept { return url_; }
  const std::optional<std::string>& mimeType() const noexcept { return mimeType_; }
  /// -1 when the length is not known.
  std::int64_t expectedContentLength() const noexcept { return expectedContentLength_; }

 private:
  URL url_;
  std::optional<std::string> mimeType_;
  std::int64_t expectedContentLength_;
};

}  // namespace pelto::platform
