// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "http/HTTPMethod.hpp"
#include "pelto/platform/Data.hpp"
#include "pelto/platform/URL.hpp"
#include "pelto/platform/URLRequest.hpp"

namespace pelto {

/// Builds the platform request of a resource; shared by every `HTTPResource<T>`.
platform::URLRequest makeURLRequest(const platform::URL& baseURL, const std::string& path, HTTPMethod method,
                                    const std::optional<platform::Data>& body,
                                    const std::map<std::string, std::string>& headers);

/// One service request, complete: where it goes relative to the base address, verb, headers,
/// body, and how a successful response body becomes a `T`. A value type; copies share the parser.
template <class T>
struct HTTPResource {
  using Parser = std::function<std::optional<T>(const platform::Data&)>;

  std::string path;  ///< relative to the base address, starting with "/"
  HTTPMethod method = HTTPMethod::GET;
  std::optional<platform::Data> requestBody;
  std::map<std::string, std::string> headers;
  Parser parse;  ///< no value = the body is unacceptable

  /// The request for `baseURL` + `path`, with the default cache policy and 60 s time-out.
  platform::URLRequest toRequest(const platform::URL& baseURL) const {
    return makeURLRequest(baseURL, path, method, requestBody, headers);
  }
};

}  // namespace pelto
