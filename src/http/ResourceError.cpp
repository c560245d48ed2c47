// SPDX-License-Identifier: MIT
#include "http/ResourceError.hpp"

namespace pelto {
namespace {

// A value outside the enumeration, such as an int cast to Code, falls through the switch to
// "unknown".
const char* caseName(ResourceError::Code code) {
  switch (code) {
    case ResourceError::Code::invalidResponse: return "invalidResponse";
    case ResourceError::Code::couldNotParse: return "couldNotParse";
    case ResourceError::Code::other: return "other";
    case ResourceError::Code::unauthorized: return "unauthorized";
    case ResourceError::Code::unreachable: return "unreachable";
    case ResourceError::Code::noData: return "noData";
  }
  return "unknown";
}

class ResourceErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "PeltoPush.ResourceError"; }
  // The message is only the case name, so code 4 gives "unreachable".
  std::string message(int code) const override { return caseName(static_cast<ResourceError::Code>(code)); }
};

}  // namespace

// Only the three cases that carry a payload add parentheses. For couldNotParse only the byte count
// is written, never the bytes: 12 bytes give "couldNotParse(data: 12 bytes)". An Other without a
// transport error gives "other(nil)".
std::string ResourceError::textualForm() const {
  std::string name = caseName(code());
  if (const auto* invalid = as<InvalidResponse>()) {
    return name + "(statusCode: " + std::to_string(invalid->statusCode) + ", responseText: \"" +
           invalid->responseText + "\")";
  }
  if (const auto* parse = as<CouldNotParse>()) {
    return name + "(data: " + std::to_string(parse->data.size()) + " bytes)";
  }
  if (const auto* other = as<Other>()) {
    return name + "(" + (other->error ? describeErrorCode(*other->error) : std::string("nil")) + ")";
  }
  return name;
}

std::error_code ResourceError::errorCode() const noexcept { return make_error_code(code()); }

const std::error_category& resourceErrorCategory() noexcept {
  // Never destroyed: error codes made on other threads may outlive static destruction at exit.
  static const auto* category = new ResourceErrorCategory;
  return *category;
}

std::error_code make_error_code(ResourceError::Code code) noexcept {
  // The int value equals the variant index because the enum values 0–5 follow the alternative
  // order of Storage.
  return {static_cast<int>(code), resourceErrorCategory()};
}

// For the unreachable case this gives: Error Domain=PeltoPush.ResourceError Code=4 "unreachable".
std::string describeErrorCode(const std::error_code& error) {
  return std::string("Error Domain=") + error.category().name() + " Code=" + std::to_string(error.value()) +
         " \"" + error.message() + "\"";
}

}  // namespace pelto
