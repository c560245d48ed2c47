// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelto::platform {

/// The host application's information entries ("CFBundleShortVersionString",
/// "CFBundleIdentifier", ...). The host sets them early in its launch; the library reads them.
/// Thread-safe.
class PELTOPUSH_EXPORT Bundle {
 public:
  static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";

  /// The application's bundle: created on first use, never destroyed.
  static Bundle& main();

  Bundle() = default;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  /// The entry under `key`, of whatever JSON type the host stored; no value when absent.
  std::optional<nlohmann::json> objectForInfoDictionaryKey(const std::string& key) const;
  void setInfoEntry(const std::string& key, nlohmann::json value);
  void removeInfoEntry(const std::string& key);

  /// The "CFBundleIdentifier" entry when it is a string.
  std::optional<std::string> bundleIdentifier() const;
  void setBundleIdentifier(const std::string& identifier);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json, std::less<>> info_;
};

}  // namespace pelto::platform
