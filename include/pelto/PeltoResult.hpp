// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/PeltoError.hpp"
#include "pelto/Result.hpp"

namespace pelto {

/// The outcome of one library operation, handed to completion callbacks.
template <class T>
using PeltoResult = Result<T, PeltoError>;

}  // namespace pelto
