// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelto::platform {

/// A 128-bit universally unique identifier.
class UUID {
 public:
  /// A random (version 4, RFC 9562 variant) identifier drawn from the kernel's random source.
  static UUID random();

  /// Reads the 36-character 8-4-4-4-12 hexadecimal form, either case.
  static std::optional<UUID> fromString(std::string_view text);

  /// The 36-character 8-4-4-4-12 form in upper case, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;

  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace pelto::platform
