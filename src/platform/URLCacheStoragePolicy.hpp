// SPDX-License-Identifier: MIT
#pragma once

namespace pelto::platform {

/// Whether a response may be cached. The numbers are the OS's. A protocol may pass any number
/// through (for example a request's cache policy number, which can be 3 or more); receivers
/// treat numbers they do not know like `notAllowed`.
enum class URLCacheStoragePolicy : int {
  allowed = 0,
  allowedInMemoryOnly = 1,
  notAllowed = 2,
};

}  // namespace pelto::platform
