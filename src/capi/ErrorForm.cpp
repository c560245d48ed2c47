// SPDX-License-Identifier: MIT
#include "capi/ErrorForm.hpp"

namespace pelto::capi {

ErrorForm::ErrorForm(const std::optional<std::error_code>& error) {
  if (!error) return;
  present_ = true;
  message_ = error->message();
  // A category's name is static text, so the domain outlives every callback.
  error_.domain = error->category().name();
  error_.code = error->value();
  error_.message = message_.c_str();
}

}  // namespace pelto::capi
