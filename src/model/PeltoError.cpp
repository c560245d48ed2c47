// SPDX-License-Identifier: MIT
#include "pelto/PeltoError.hpp"

namespace pelto {
namespace {

class PeltoErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "PeltoPush.PeltoError"; }
  // The platform form carries no text; the case name is the most a bare code can say.
  std::string message(int code) const override {
    switch (static_cast<PeltoError::Code>(code)) {
      case PeltoError::Code::authFailed: return "authFailed";
      case PeltoError::Code::other: return "other";
      case PeltoError::Code::noCredentials: return "noCredentials";
      case PeltoError::Code::noPushToken: return "noPushToken";
      case PeltoError::Code::noEvents: return "noEvents";
      case PeltoError::Code::tooManyEventTypes: return "tooManyEventTypes";
    }
    return "PeltoError " + std::to_string(code);
  }
};

}  // namespace

std::string PeltoError::description() const {
  switch (code_) {
    case Code::authFailed: return "Authentication failed: " + reason_;
    case Code::other: return "Error: " + reason_;
    case Code::noCredentials: return "There are no available credentials";
    case Code::noPushToken: return "There is no push token available";
    case Code::noEvents: return "There are no events to track";
    case Code::tooManyEventTypes: return "Too many types of events - can only handle one type at a time";
  }
  return {};
}

std::error_code PeltoError::errorCode() const noexcept { return make_error_code(code_); }

const std::error_category& peltoErrorCategory() noexcept {
  // Never destroyed: error codes made on other threads may outlive static destruction at exit.
  static const auto* category = new PeltoErrorCategory;
  return *category;
}

std::error_code make_error_code(PeltoError::Code code) noexcept {
  return {static_cast<int>(code), peltoErrorCategory()};
}

}  // namespace pelto
