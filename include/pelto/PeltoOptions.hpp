// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelto/PeltoStorageEnum.hpp"
#include "pelto/TrackedEventType.hpp"

namespace pelto {

class PeltoLogger;

/// Everything `Pelto::configure(const PeltoOptions&)` takes, as one value. The defaults are those
/// of `configure(appId)`: launch and clickthru tracking, keychain storage, no advertising
/// identifier, a verbose console logger, `Pelto::DEFAULT_API_URL`, the process's data directory,
/// the system trust store, no pinned key and libcurl's usual proxy handling (its environment
/// variables). docs/getting-started.md describes each member with an example.
struct PELTOPUSH_EXPORT PeltoOptions {
  /// How much the console logger prints; `off` prints nothing. Unused when `logger` is set.
  enum class ConsoleLogLevel { verbose, info, error, off };
  /// Whether `caFile` and `caDirectory` are trusted beside the system trust store (the default)
  /// or instead of it.
  enum class CATrust { addToSystem, replaceSystem };

  std::string appId;
  std::vector<TrackedEventType> trackedEventTypes{TrackedEventType::launch, TrackedEventType::clickthru};
  PeltoStorageEnum storageType = PeltoStorageEnum::KEYCHAIN;
  std::optional<std::string> advertisingId;
  /// Receives the traffic instead of the console logger.
  std::shared_ptr<PeltoLogger> logger;
  ConsoleLogLevel consoleLogLevel = ConsoleLogLevel::verbose;
  /// The service's base address; must parse as an absolute URL.
  std::optional<std::string> apiUrl;

  /// The folder of this instance's stores (credential, event queue, flags). Created (mode 0700)
  /// when missing. Without it the process-wide `platform::ApplicationDirectories` folder is used.
  std::optional<std::filesystem::path> dataDirectory;

  /// A readable PEM file holding CA certificates.
  std::optional<std::filesystem::path> caFile;
  /// A readable directory of CA certificates named by subject hash ("<hash>.0"), as OpenSSL reads.
  std::optional<std::filesystem::path> caDirectory;
  CATrust caTrust = CATrust::addToSystem;
  /// The server's public key pins: "sha256//<base64 of the SHA-256 of the DER public key>",
  /// several separated by ';'. A server whose key matches none is refused.
  std::optional<std::string> pinnedPublicKey;
  /// A proxy URL: http, https, socks4, socks4a, socks5 or socks5h scheme, a host and a port
  /// ("http://proxy.example:3128").
  std::optional<std::string> proxy;
};

}  // namespace pelto
