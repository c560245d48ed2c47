// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "pelto/pelto.h"

namespace pelto::capi {

/// A delegate's error in the C form: the platform form the C++ delegate receives (category name
/// as the domain, value as the code) plus the case name. Lives as long as this object, which
/// lives for one callback.
class ErrorForm {
 public:
  explicit ErrorForm(const std::optional<std::error_code>& error);
  ErrorForm(const ErrorForm&) = delete;
  ErrorForm& operator=(const ErrorForm&) = delete;

  /// Null when there was no error.
  const pelto_error* get() const noexcept { return present_ ? &error_ : nullptr; }

 private:
  bool present_ = false;
  std::string message_;
  pelto_error error_{};
};

}  // namespace pelto::capi
