/*
 * Builds log text for an HTTP response. It writes a status line from the code and its localized
 * reason phrase in title case, followed by the header fields.
 */
#include <cctype>

#include "pelto/HTTPURLResponse+Description.hpp"
#include "pelto/platform/HTTPURLResponse+LocalizedStatus.hpp"

namespace pelto {

namespace {

/// Upper-cases the first letter of every blank-separated word and lower-cases the rest.
std::string capitalized(const std::string& text) {
  std::string out = text;
  bool wordStart = true;
  for (char& c : out) {
    // The cast to unsigned char is needed because isspace, toupper and tolower are undefined for
    // negative char values. Example: "NOT found" becomes "Not Found".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte)) {
      wordStart = true;
      continue;
    }
    c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
    wordStart = false;
  }
  return out;
}

}  // namespace

std::string responseCodeDescription(const platform::HTTPURLResponse& response) {
  const int code = response.statusCode();
  // A 404 whose reason phrase is "not found" gives "[HTTP/1.1 404 Not Found]"; the version is
  // always written as 1.1.
  return "[HTTP/1.1 " + std::to_string(code) + " " + capitalized(platform::localizedString(code)) +
         "]";
}

std::string headersDescription(const platform::HTTPURLResponse& response) {
  std::string out;
  // Fields are appended with no separator, so each "Name: value" directly follows the previous
  // one.
  for (const auto& [name, value] : response.allHeaderFields()) out += name + ": " + value;
  return out;
}

}  // namespace pelto
