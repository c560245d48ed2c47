// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "pelto/platform/URLRequest.hpp"

namespace pelto::platform {

/// How the built-in HTTP(S) protocol trusts servers and reaches them. An empty member keeps
/// libcurl's default: the system trust store, no pinned key, the environment's proxy.
struct TransportSettings {
  /// A PEM file of CA certificates.
  std::string caFile;
  /// A directory of CA certificates in OpenSSL's hashed form ("<subject hash>.0").
  std::string caDirectory;
  /// With a CA file or directory: true trusts only them, false trusts them beside the system
  /// store.
  bool replacesSystemTrust = false;
  /// "sha256//<base64>", several joined by ';': the server's public key must match one.
  std::string pinnedPublicKey;
  /// A proxy URL ("http://host:port", "socks5h://host:port", ...).
  std::string proxy;

  bool empty() const noexcept {
    return caFile.empty() && caDirectory.empty() && pinnedPublicKey.empty() && proxy.empty();
  }
  friend bool operator==(const TransportSettings&, const TransportSettings&) = default;

  /// Carries the settings in `request`'s properties, so that they travel with it through
  /// protocols that re-issue it (the traffic logger does). Empty members are not written.
  void applyTo(URLRequest& request) const;
  /// The settings `applyTo` wrote into `request` (empty members for none).
  static TransportSettings of(const URLRequest& request);
};

}  // namespace pelto::platform
