// SPDX-License-Identifier: MIT
#include "platform/URLError.hpp"

#include <string>

namespace pelto::platform {
namespace {

class URLErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pelto.platform.URLError"; }

  // Fixed English texts, independent of the locale.
  std::string message(int code) const override {
    // Casting back to the enum lets one switch cover the known codes; `unknown` and any number no
    // case matches fall through to the generic text that carries the number.
    switch (static_cast<URLErrorCode>(code)) {
      case URLErrorCode::cancelled: return "cancelled";
      case URLErrorCode::badURL: return "bad URL";
      case URLErrorCode::timedOut: return "The request timed out.";
      case URLErrorCode::unsupportedURL: return "unsupported URL";
      case URLErrorCode::cannotFindHost: return "A server with the specified hostname could not be found.";
      case URLErrorCode::cannotConnectToHost: return "Could not connect to the server.";
      case URLErrorCode::networkConnectionLost: return "The network connection was lost.";
      case URLErrorCode::httpTooManyRedirects: return "too many HTTP redirects";
      case URLErrorCode::notConnectedToInternet: return "The Internet connection appears to be offline.";
      case URLErrorCode::badServerResponse: return "bad server response";
      case URLErrorCode::cannotDecodeContentData: return "cannot decode content data";
      case URLErrorCode::cannotParseResponse: return "cannot parse response";
      case URLErrorCode::requestBodyStreamExhausted: return "request body stream exhausted";
      case URLErrorCode::dataLengthExceedsMaximum: return "resource exceeds maximum size";
      case URLErrorCode::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
      case URLErrorCode::serverCertificateUntrusted: return "The certificate for this server is invalid.";
      case URLErrorCode::cannotLoadFromNetwork: return "cannot load from network";
      case URLErrorCode::unknown: break;
    }
    return "unknown error (" + std::to_string(code) + ")";
  }
};

}  // namespace

// Every call gives the same object, which matters because `std::error_category` equality compares
// addresses, so codes made on any thread match each other.
const std::error_category& urlErrorCategory() noexcept {
  // Never destroyed: error codes made on other threads may outlive static destruction at exit.
  static const auto* category = new URLErrorCategory;
  return *category;
}

// Pairs the enum's number with this category, so the code compares equal only to codes with the
// same number and category, and `message` above supplies its text.
std::error_code make_error_code(URLErrorCode code) noexcept {
  return {static_cast<int>(code), urlErrorCategory()};
}

}  // namespace pelto::platform
