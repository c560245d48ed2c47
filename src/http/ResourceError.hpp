// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "pelto/platform/Data.hpp"

namespace pelto {

/// Why one HTTP exchange did not give a value. The alternative's index is the case code.
class ResourceError {
 public:
  enum class Code : int {
    invalidResponse = 0,
    couldNotParse = 1,
    other = 2,
    unauthorized = 3,
    unreachable = 4,
    noData = 5,
  };

  struct InvalidResponse {
    std::int64_t statusCode;
    std::string responseText;
    friend bool operator==(const InvalidResponse&, const InvalidResponse&) = default;
  };
  struct CouldNotParse {
    platform::Data data;
    friend bool operator==(const CouldNotParse&, const CouldNotParse&) = default;
  };
  struct Other {
    std::optional<std::error_code> error;  ///< absent when no transport error was reported
    friend bool operator==(const Other&, const Other&) = default;
  };
  struct Unauthorized {
    friend bool operator==(Unauthorized, Unauthorized) = default;
  };
  struct Unreachable {
    friend bool operator==(Unreachable, Unreachable) = default;
  };
  struct NoData {
    friend bool operator==(NoData, NoData) = default;
  };

  static ResourceError invalidResponse(std::int64_t statusCode, std::string responseText) {
    return ResourceError(InvalidResponse{statusCode, std::move(responseText)});
  }
  static ResourceError couldNotParse(platform::Data data) { return ResourceError(CouldNotParse{std::move(data)}); }
  static ResourceError other(std::optional<std::error_code> error = std::nullopt) {
    return ResourceError(Other{error});
  }
  static ResourceError unauthorized() { return ResourceError(Unauthorized{}); }
  static ResourceError unreachable() { return ResourceError(Unreachable{}); }
  static ResourceError noData() { return ResourceError(NoData{}); }

  Code code() const noexcept { return static_cast<Code>(value_.index()); }

  /// The payload of the case, or nullptr when this is another case.
  template <class Case>
  const Case* as() const noexcept {
    return std::get_if<Case>(&value_);
  }

  /// The case name, with the payload in parentheses where there is one:
  /// "unreachable", "couldNotParse(data: 12 bytes)", "other(nil)".
  std::string textualForm() const;

  /// Category "PeltoPush.ResourceError", value = case code.
  std::error_code errorCode() const noexcept;

  friend bool operator==(const ResourceError&, const ResourceError&) = default;

 private:
  using Storage = std::variant<InvalidResponse, CouldNotParse, Other, Unauthorized, Unreachable, NoData>;
  explicit ResourceError(Storage value) : value_(std::move(value)) {}

  Storage value_;
};

const std::error_category& resourceErrorCategory() noexcept;
std::error_code make_error_code(ResourceError::Code code) noexcept;

/// How an error object describes itself inside a converted reason:
/// Error Domain=<category> Code=<value> "<message>".
std::string describeErrorCode(const std::error_code& error);

}  // namespace pelto

template <>
struct std::is_error_code_enum<pelto::ResourceError::Code> : std::true_type {};
