// SPDX-License-Identifier: MIT
#include "http/ResourceResult.hpp"

namespace pelto {

// Only a 401 InvalidResponse becomes authFailed, carrying the raw body. Any other status gives
// "[HTTP 500]: <body>", and every other case gives its textual form.
PeltoError toPeltoError(const ResourceError& error) {
  if (const auto* invalid = error.as<ResourceError::InvalidResponse>()) {
    if (invalid->statusCode == 401) return PeltoError::authFailed(invalid->responseText);
    return PeltoError::other("[HTTP " + std::to_string(invalid->statusCode) + "]: " + invalid->responseText);
  }
  return PeltoError::other(error.textualForm());
}

}  // namespace pelto
