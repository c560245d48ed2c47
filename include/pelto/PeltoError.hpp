// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <string>
#include <system_error>
#include <variant>

namespace pelto {

/// Why a library operation failed. Reaches host code through delegate callbacks as a
/// `std::error_code` in the "PeltoPush.PeltoError" category whose value is `code()`; the reason
/// text travels only in `description()`.
class PELTOPUSH_EXPORT PeltoError {
 public:
  enum class Code : int {
    authFailed = 0,
    other = 1,
    noCredentials = 2,
    noPushToken = 3,
    noEvents = 4,
    tooManyEventTypes = 5,
  };

  static PeltoError authFailed(std::string reason) { return PeltoError(Code::authFailed, std::move(reason)); }
  static PeltoError other(std::string reason) { return PeltoError(Code::other, std::move(reason)); }
  static PeltoError noCredentials() { return PeltoError(Code::noCredentials, {}); }
  static PeltoError noPushToken() { return PeltoError(Code::noPushToken, {}); }
  static PeltoError noEvents() { return PeltoError(Code::noEvents, {}); }
  static PeltoError tooManyEventTypes() { return PeltoError(Code::tooManyEventTypes, {}); }

  Code code() const noexcept { return code_; }
  /// The payload of `authFailed` and `other`; empty for the other cases.
  const std::string& reason() const noexcept { return reason_; }

  /// "Authentication failed: <reason>", "Error: <reason>", or the fixed text of the case.
  std::string description() const;

  /// The platform error form: category "PeltoPush.PeltoError", value = case code.
  std::error_code errorCode() const noexcept;

  friend bool operator==(const PeltoError&, const PeltoError&) = default;

 private:
  PeltoError(Code code, std::string reason) : code_(code), reason_(std::move(reason)) {}

  Code code_;
  std::string reason_;
};

PELTOPUSH_EXPORT const std::error_category& peltoErrorCategory() noexcept;
PELTOPUSH_EXPORT std::error_code make_error_code(PeltoError::Code code) noexcept;

}  // namespace pelto

template <>
struct std::is_error_code_enum<pelto::PeltoError::Code> : std::true_type {};
