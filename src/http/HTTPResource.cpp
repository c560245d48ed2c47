// SPDX-License-Identifier: MIT
#include "http/HTTPResource.hpp"

namespace pelto {

platform::URLRequest makeURLRequest(const platform::URL& baseURL, const std::string& path, HTTPMethod method,
                                    const std::optional<platform::Data>& body,
                                    const std::map<std::string, std::string>& headers) {
  // The path is joined to the base address as a path component; headers are then set in the map's
  // order, sorted by name.
  platform::URLRequest request(baseURL.appendingPathComponent(path));
  for (const auto& [name, value] : headers) request.setValue(value, name);
  request.setHTTPMethod(std::string(toString(method)));
  // An empty body is passed on as is, so HEAD or GET resources carry none.
  request.setHTTPBody(body);
  return request;
}

}  // namespace pelto
