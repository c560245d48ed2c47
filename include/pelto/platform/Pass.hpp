// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <cstddef>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelto/platform/Data.hpp"

namespace pelto::platform {

/// A wallet pass read from the bytes of a `.pkpass` archive.
///
/// The archive must be a zip of at most 1000 entries and 64 MiB uncompressed, with safe relative
/// names, holding:
/// - `pass.json`: strict JSON, an object with the strings "passTypeIdentifier", "serialNumber",
///   "teamIdentifier", "organizationName", "description" and the integer "formatVersion";
/// - `manifest.json`: an object mapping file names to the hex SHA-1 of their bytes, listing
///   every file of the archive except itself and `signature`, each listed file present and
///   matching.
///
/// The `signature` file is neither required nor verified: checking it needs the issuer's root
/// certificate, which this platform does not ship, and the signer certificates of real passes
/// expire while the passes stay in use. The manifest check still catches any file changed after
/// the manifest was written.
class PELTOPUSH_EXPORT Pass {
 public:
  /// The largest archive that can hold a valid pass: 64 MiB of files plus the zip structure of
  /// up to 1000 entries. Downloads of passes stop beyond it.
  static constexpr std::size_t kMaxArchiveBytes = 65u * 1024 * 1024;

  /// No value for anything that is not such an archive. Never throws.
  static std::optional<Pass> fromData(const Data& data) noexcept;

  const std::string& passTypeIdentifier() const noexcept { return passTypeIdentifier_; }
  const std::string& serialNumber() const noexcept { return serialNumber_; }
  const std::string& teamIdentifier() const noexcept { return teamIdentifier_; }
  const std::string& organizationName() const noexcept { return organizationName_; }
  const std::string& description() const noexcept { return description_; }
  std::int64_t formatVersion() const noexcept { return formatVersion_; }

  /// The whole parsed `pass.json` object, for the members not exposed above.
  const nlohmann::json& passJSON() const noexcept { return passJSON_; }
  /// The names of the archive's files, sorted.
  const std::vector<std::string>& fileNames() const noexcept { return fileNames_; }

 private:
  Pass() = default;

  std::string passTypeIdentifier_;
  std::string serialNumber_;
  std::string teamIdentifier_;
  std::string organizationName_;
  std::string description_;
  std::int64_t formatVersion_ = 0;
  nlohmann::json passJSON_;
  std::vector<std::string> fileNames_;
};

}  // namespace pelto::platform
