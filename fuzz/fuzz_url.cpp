// SPDX-License-Identifier: MIT
// Hostile URL text: parsing must never crash, hang or leak. A URL it accepts has a lower-case
// scheme and a host, prints as text that parses back to the same URL, never shows its user-info
// in the redacted form, and keeps its query and fragment when a path component is appended;
// percent-encoding a path and decoding it gives the same bytes back.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelto/platform/URL.hpp"

namespace {

using pelto::platform::URL;

void require(bool condition) {
  if (!condition) std::abort();
}

bool isLowerCase(std::string_view text) {
  for (const char c : text) {
    if (std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool printsAndParsesBack(const URL& url) {
  const auto again = URL::parse(url.absoluteString());
  return again && *again == url && again->host() == url.host() && again->port() == url.port() &&
         again->percentEncodedPath() == url.percentEncodedPath() && again->query() == url.query() &&
         again->fragment() == url.fragment();
}

void checkParsed(const URL& url, std::string_view component) {
  require(!url.scheme().empty() && isLowerCase(url.scheme()));
  require(!url.host().empty() && isLowerCase(url.host()));
  require(printsAndParsesBack(url));

  // The user-info ends at the last "@" of the authority, which ends at the first "/", "?" or "#".
  const std::string printed = url.absoluteString();
  const std::size_t from = url.scheme().size() + 3;
  const std::size_t authorityEnd = std::min(printed.find_first_of("/?#", from), printed.size());
  const std::size_t at = printed.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  const bool hasUser = at != std::string::npos && at >= from && at < authorityEnd;
  const std::string expected = hasUser ? printed.substr(0, from) + std::string(pelto::platform::kRedactedUserInfo) +
                                             printed.substr(at)
                                       : printed;
  require(url.redactedAbsoluteString() == expected);
  const auto redacted = URL::parse(expected);
  require(redacted && redacted->host() == url.host() && redacted->percentEncodedPath() == url.percentEncodedPath());

  const URL appended = url.appendingPathComponent(component);
  require(appended.host() == url.host() && appended.port() == url.port());
  require(appended.query() == url.query() && appended.fragment() == url.fragment());
  require(printsAndParsesBack(appended));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const auto split = text.find('\n');
  const std::string_view address = text.substr(0, split);
  const std::string_view component = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  require(pelto::platform::percentDecode(pelto::platform::percentEncodePath(text)) == text);
  if (const auto url = URL::parse(address)) checkParsed(*url, component);
  return 0;
}
