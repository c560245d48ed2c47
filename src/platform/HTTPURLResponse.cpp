#include "pelto/platform/HTTPURLResponse.hpp"

#include <charconv>

namespace pelto::platform {
namespace {

std::optional<std::string> mimeTypeOf(const HTTPHeaderFields& headers) {
  auto it = headers.find("Content-Type");
  if (it == headers.end()) return std::nullopt;
  std::string_view type = it->second;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return std::string(type);
}

std::int64_t contentLengthOf(const HTTPHeaderFields& headers) {
  auto it = headers.find("Content-Length");
  if (it == headers.end()) return -1;
  std::int64_t length = -1;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
  return ec == std::errc() ? length : -1;
}

}  // namespace

HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headerFields)
    : URLResponse(std::move(url), mimeTypeOf(headerFields), contentLengthOf(headerFields)),
      statusCode_(statusCode),
      headers_(std::move(headerFields)) {}

std::optional<std::string> HTTPURLResponse::value(std::string_view headerField) const {
  auto it = headers_.find(headerField);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pelto::platform
