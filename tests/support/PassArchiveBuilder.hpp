// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelto/platform/Data.hpp"

namespace pelto::test {

/// Builds `.pkpass`-style zip archives in memory, for tests that need a pass with known content
/// or one broken in a chosen way.
class PassArchiveBuilder {
 public:
  using Entries = std::vector<std::pair<std::string, platform::Data>>;

  /// A pass.json object with every required member, formatVersion 1.
  static nlohmann::json validPassJSON(const std::string& serialNumber = "serial-1");

  /// A zip holding `entries` in order, deflated. Empty data if libzip fails.
  static platform::Data zip(const Entries& entries);

  /// pass.json, the given extra files and a manifest.json listing the SHA-1 of both.
  static platform::Data pass(const nlohmann::json& passJSON, const Entries& extraFiles = {});

  /// A manifest.json object for `files`.
  static nlohmann::json manifestFor(const Entries& files);
};

}  // namespace pelto::test
