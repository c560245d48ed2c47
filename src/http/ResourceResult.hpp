// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "http/ResourceError.hpp"
#include "pelto/PeltoResult.hpp"
#include "pelto/Result.hpp"

namespace pelto {

/// The outcome of one HTTP exchange.
template <class T>
using ResourceResult = Result<T, ResourceError>;

/// The one conversion from an exchange's outcome to an operation's outcome.
PeltoError toPeltoError(const ResourceError& error);

template <class T>
PeltoResult<T> toPeltoResult(ResourceResult<T> result) {
  if (result.isSuccess()) return PeltoResult<T>::success(std::move(result).value());
  return PeltoResult<T>::failure(toPeltoError(result.error()));
}

}  // namespace pelto
