// SPDX-License-Identifier: MIT
#include "pelto/platform/HTTPURLResponse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace pelto::platform {
namespace {

// Gives the Content-Type value up to its first ';' (the whole value when there is none), with
// trailing spaces dropped and case kept: "text/html ; charset=utf-8" gives "text/html". No header
// gives no value.
std::optional<std::string> mimeTypeOf(const HTTPHeaderFields& headers) {
  auto it = headers.find("Content-Type");
  if (it == headers.end()) return std::nullopt;
  std::string_view type = it->second;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return std::string(type);
}

// -1 stands for an unknown length: the header is missing, or from_chars cannot read a number at
// its start (a leading space or '+', or a value beyond int64).
std::int64_t contentLengthOf(const HTTPHeaderFields& headers) {
  auto it = headers.find("Content-Length");
  if (it == headers.end()) return -1;
  std::int64_t length = -1;
  // On failure from_chars leaves length untouched, but the status check alone decides the result.
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
  return ec == std::errc() ? length : -1;
}

}  // namespace

// The base is initialised before the members, so mimeTypeOf and contentLengthOf read headerFields
// before it is moved into headers_.
HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headerFields)
    : URLResponse(std::move(url), mimeTypeOf(headerFields), contentLengthOf(headerFields)),
      statusCode_(statusCode),
      headers_(std::move(headerFields)) {}

// Gives a copy of the field's value; an empty value still comes back as an empty string, and only
// an absent field gives no value.
std::optional<std::string> HTTPURLResponse::value(std::string_view headerField) const {
  auto it = headers_.find(headerField);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Sorted by code for binary search.
constexpr std::array<std::pair<int, const char*>, 61> PHRASES{{
    {100, "continue"},
    {101, "switching protocols"},
    {102, "processing"},
    {103, "early hints"},
    {200, "ok"},
    {201, "created"},
    {202, "accepted"},
    {203, "non-authoritative information"},
    {204, "no content"},
    {205, "reset content"},
    {206, "partial content"},
    {207, "multi-status"},
    {208, "already reported"},
    {226, "im used"},
    {300, "multiple choices"},
    {301, "moved permanently"},
    {302, "found"},
    {303, "see other"},
    {304, "not modified"},
    {305, "use proxy"},
    {307, "temporary redirect"},
    {308, "permanent redirect"},
    {400, "bad request"},
    {401, "unauthorized"},
    {402, "payment required"},
    {403, "forbidden"},
    {404, "not found"},
    {405, "method not allowed"},
    {406, "not acceptable"},
    {407, "proxy authentication required"},
    {408, "request timeout"},
    {409, "conflict"},
    {410, "gone"},
    {411, "length required"},
    {412, "precondition failed"},
    {413, "content too large"},
    {414, "uri too long"},
    {415, "unsupported media type"},
    {416, "range not satisfiable"},
    {417, "expectation failed"},
    {421, "misdirected request"},
    {422, "unprocessable content"},
    {423, "locked"},
    {424, "failed dependency"},
    {425, "too early"},
    {426, "upgrade required"},
    {428, "precondition required"},
    {429, "too many requests"},
    {431, "request header fields too large"},
    {451, "unavailable for legal reasons"},
    {500, "internal server error"},
    {501, "not implemented"},
    {502, "bad gateway"},
    {503, "service unavailable"},
    {504, "gateway timeout"},
    {505, "http version not supported"},
    {506, "variant also negotiates"},
    {507, "insufficient storage"},
    {508, "loop detected"},
    {510, "not extended"},
    {511, "network authentication required"},
}};

}  // namespace

// lower_bound gives the first entry whose code is not below statusCode, so PHRASES must stay
// sorted or entries are missed. For 418 it lands on 421, which does not match, and the class
// fallback gives "client error".
std::string HTTPURLResponse::localizedString(int statusCode) {
  const auto found = std::lower_bound(
      PHRASES.begin(), PHRASES.end(), statusCode,
      [](const std::pair<int, const char*>& entry, int code) { return entry.first < code; });
  if (found != PHRASES.end() && found->first == statusCode) return found->second;
  // Integer division picks the class: 599/100 is 5. Codes below 100, from 600 up, and negative
  // ones (-404/100 is -4) give "unknown status".
  switch (statusCode / 100) {
    case 1:
      return "informational";
    case 2:
      return "success";
    case 3:
      return "redirected";
    case 4:
      return "client error";
    case 5:
      return "server error";
    default:
      return "unknown status";
  }
}

}  // namespace pelto::platform
