// SPDX-License-Identifier: MIT
#include "diagnostics/MessageDescription.hpp"

#include <array>
#include <cctype>

#include "platform/UTF8.hpp"

namespace pelto {

namespace {

// Given back in place of an empty URL, an empty GET or HEAD method, or an absent or non-UTF-8
// body, so a verbose GET still logs as "Request: [-] <url>".
constexpr const char* NONE = "[-]";

/// Upper-cases the first letter of every blank-separated word and lower-cases the rest.
std::string capitalized(const std::string& text) {
  std::string out = text;
  bool wordStart = true;
  for (char& c : out) {
    // The cast keeps bytes of 0x80 and above, such as UTF-8 continuation bytes, from reaching
    // isspace, toupper and tolower as negative values, which those functions do not accept.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte)) {
      wordStart = true;
      continue;
    }
    // For example, "not FOUND" becomes "Not Found": the first byte after each blank goes up and
    // every other byte goes down.
    c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
    wordStart = false;
  }
  return out;
}

}  // namespace

std::string urlDescription(const platform::URLRequest& request) {
  std::string url = request.url().redactedAbsoluteString();
  return url.empty() ? NONE : url;
}

std::string methodDescription(const platform::URLRequest& request) {
  const std::string& method = request.httpMethod();
  if (method.empty() || method == "GET" || method == "HEAD") return NONE;
  return method;
}

std::string headerFieldsDescription(const platform::URLRequest& request) {
  std::string out;
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    out += "[" + name + " : '" + value + "']";
  }
  return out;
}

std::string bodyDescription(const platform::URLRequest& request) {
  const auto& stream = request.httpBodyStream();
  if (!stream) return NONE;
  // A body that is not UTF-8 and a missing body both come out as "[-]".
  auto text = readToString(*stream);
  return text ? std::move(*text) : NONE;
}

std::string responseCodeDescription(const platform::HTTPURLResponse& response) {
  const int code = response.statusCode();
  // For example, status 404 with the reason "not found" gives "[HTTP/1.1 404 Not Found]"; the
  // "HTTP/1.1" part is the same for every response.
  return "[HTTP/1.1 " + std::to_string(code) + " " + capitalized(platform::HTTPURLResponse::localizedString(code)) +
         "]";
}

std::string headersDescription(const platform::HTTPURLResponse& response) {
  std::string out;
  for (const auto& [name, value] : response.allHeaderFields()) out += name + ": " + value;
  return out;
}

std::optional<std::string> readToString(platform::InputStream& stream) {
  std::string bytes;
  stream.open();
  std::array<std::uint8_t, 1024> scratch{};
  while (stream.hasBytesAvailable()) {
    const std::ptrdiff_t count = stream.read(scratch.data(), scratch.size());
    // A stream that reports bytes but delivers none (or fails) would otherwise spin forever.
    if (count <= 0) break;
    bytes.append(reinterpret_cast<const char*>(scratch.data()), static_cast<std::size_t>(count));
  }
  // The stream is closed on both ways out of the loop, after running dry or after a failed read.
  stream.close();
  // The check runs on the whole text, not on each chunk, so a multi-byte character split across
  // two 1024-byte reads does not count as invalid.
  if (!platform::isValidUTF8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace pelto
