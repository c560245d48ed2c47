// SPDX-License-Identifier: MIT
#include "pelto/platform/URL.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace pelto::platform {
namespace {

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Unreserved characters, sub-delims, ':', '@' and '/'; '%' is left out so that `encode` decides
// about it separately.
bool isPathChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                          // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':     // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rejects bytes up to space and DEL, so whitespace and control characters fail; bytes 0x80 and
// above pass, and those in the path are escaped later by `encode`.
bool hasForbiddenChars(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// Any byte outside the path set becomes '%' and two uppercase hex digits: a space gives "%20",
// byte 0xC3 gives "%C3". With keepEscapes a '%' passes through, so "%2F" stays as it is; without
// it, '%' becomes "%25".
std::string encode(std::string_view path, bool keepEscapes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (isPathChar(u) || (keepEscapes && c == '%')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0f]);
    }
  }
  return out;
}

}  // namespace

std::string percentEncodePath(std::string_view path) { return encode(path, false); }

std::string redactUserInfo(std::string_view text) {
  const auto scheme = text.find("://");
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < from) return std::string(text);
  std::string out(text.substr(0, from));
  out += kRedactedUserInfo;
  out += text.substr(at);
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only '%' followed by two hex digits is decoded: "%41" gives "A", while a trailing "%4" or
    // "%zz" is copied byte by byte.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty() || hasForbiddenChars(text)) return std::nullopt;
  URL url;

  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
    return std::nullopt;
  }
  url.scheme_.reserve(scheme.size());
  for (char c : scheme) url.scheme_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string_view rest = text.substr(colon + 3);

  // The fragment is cut off before the query is searched for, so a '?' inside the fragment stays
  // in it; the path then begins at the first '/' left.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path_ = slash == std::string_view::npos ? std::string() : encode(rest.substr(slash), /*keepEscapes=*/true);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.user_ = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view hostPart = authority;
  std::string_view portPart;
  // For "[::1]:8080" the host is "::1" without brackets; `ipv6_` makes `compose` add them back.
  // After ']' only nothing, or ':' and a port, is accepted.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostPart = authority.substr(1, close - 1);
    url.ipv6_ = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portPart = after.substr(1);
    }
  } else if (auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
    hostPart = authority.substr(0, portColon);
    portPart = authority.substr(portColon + 1);
    // Only a bracketed IPv6 address may hold a colon; "a:b:" would print as "a:b", whose ":b"
    // then reads as a port, so the URL sent would not be the URL parsed.
    if (hostPart.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hostPart.empty()) return std::nullopt;
  // `from_chars` must consume the whole text, so "80a", "+80" and anything above 65535 fail;
  // "host:" leaves an empty port and `port_` unset.
  if (!portPart.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), value);
    if (ec != std::errc() || end != portPart.data() + portPart.size() || value > 65535) return std::nullopt;
    url.port_ = static_cast<std::uint16_t>(value);
  }
  url.host_.reserve(hostPart.size());
  for (char c : hostPart) url.host_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return url;
}

// Without an explicit port only "https" gets 443; every other scheme gets 80.
std::uint16_t URL::effectivePort() const noexcept {
  if (port_) return *port_;
  return scheme_ == "https" ? 443 : 80;
}

std::string URL::path() const { return percentDecode(path_); }

std::string URL::absoluteString() const { return compose(/*redacted=*/false); }

std::string URL::redactedAbsoluteString() const { return compose(/*redacted=*/true); }

std::string URL::compose(bool redacted) const {
  std::string out = scheme_ + "://";
  if (!user_.empty()) {
    out += redacted ? std::string(kRedactedUserInfo) : user_;
    out += "@";
  }
  out += ipv6_ ? "[" + host_ + "]" : host_;
  if (port_) out += ":" + std::to_string(*port_);
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

// Keeps query and fragment, and joins the base path without trailing slashes to the component
// without leading ones: "/v1/" plus "/a b" gives "/v1/a%20b". An empty or all-slash component
// returns the copy unchanged.
URL URL::appendingPathComponent(std::string_view component) const {
  URL result = *this;
  std::string_view trimmed = component;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  if (trimmed.empty()) return result;
  std::string base = path_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  result.path_ = base + "/" + percentEncodePath(trimmed);
  return result;
}

}  // namespace pelto::platform
