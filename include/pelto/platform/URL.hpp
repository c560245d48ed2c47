// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::platform {

/// An absolute URL (scheme://[user@]host[:port]/path[?query][#fragment]).
/// The path is kept percent-encoded exactly as it appears on the wire.
class PELTOPUSH_EXPORT URL {
 public:
  /// Parses an absolute URL; gives no value when there is no scheme or no host, when the text
  /// holds blanks or control characters, or when a host outside IPv6 brackets holds a colon.
  static std::optional<URL> parse(std::string_view text);

  const std::string& scheme() const noexcept { return scheme_; }  ///< lower-cased
  const std::string& host() const noexcept { return host_; }      ///< without IPv6 brackets
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  /// The port to connect to: the explicit one, else 443 for https and 80 otherwise.
  std::uint16_t effectivePort() const noexcept;
  const std::string& percentEncodedPath() const noexcept { return path_; }
  std::string path() const;  ///< percent-decoded
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  /// The whole URL, user-info included: what goes on the wire. Never log it; log
  /// `redactedAbsoluteString`.
  std::string absoluteString() const;
  /// `absoluteString` with the user-info, user and password alike, replaced by
  /// `kRedactedUserInfo` ("http://***@host/path"); the same text when there is none. The one
  /// form of a URL that logs and descriptions print.
  std::string redactedAbsoluteString() const;

  /// Appends `component` to the path: its segments follow the existing path after exactly one
  /// "/", "/" inside it stays a separator, and characters a path may not hold are
  /// percent-encoded. Query and fragment are kept.
  URL appendingPathComponent(std::string_view component) const;

  friend bool operator==(const URL& a, const URL& b) { return a.absoluteString() == b.absoluteString(); }

 private:
  URL() = default;
  std::string compose(bool redacted) const;

  std::string scheme_;
  std::string user_;
  std::string host_;
  bool ipv6_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

/// What stands for the user-info of a URL in logs.
inline constexpr std::string_view kRedactedUserInfo = "***";

/// For text that may not parse as a URL (an address that was refused, say): everything between
/// "://" (or the start, without one) and the last "@" is replaced by `kRedactedUserInfo`. It
/// may hide more than the user-info, never less. A parsed URL has `redactedAbsoluteString`.
PELTOPUSH_EXPORT std::string redactUserInfo(std::string_view text);

/// Percent-encodes every byte outside RFC 3986 `pchar` (and "/", which stays a separator).
PELTOPUSH_EXPORT std::string percentEncodePath(std::string_view path);
/// Decodes %XX escapes; malformed escapes are kept as they are.
PELTOPUSH_EXPORT std::string percentDecode(std::string_view text);

}  // namespace pelto::platform
