// SPDX-License-Identifier: MIT
#pragma once

#include <system_error>

namespace pelto::platform {

/// Transport failures of URL loading. The numbers are stable and match the URL-error codes that
/// host code written against the phone OS already knows; `unknown` is the catch-all.
enum class URLErrorCode : int {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  cannotDecodeContentData = -1016,
  cannotParseResponse = -1017,
  requestBodyStreamExhausted = -1021,
  dataLengthExceedsMaximum = -1103,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
  cannotLoadFromNetwork = -2000,
};

/// The category's name is "pelto.platform.URLError"; its messages are the OS's familiar texts.
const std::error_category& urlErrorCategory() noexcept;

std::error_code make_error_code(URLErrorCode code) noexcept;

}  // namespace pelto::platform

template <>
struct std::is_error_code_enum<pelto::platform::URLErrorCode> : std::true_type {};
