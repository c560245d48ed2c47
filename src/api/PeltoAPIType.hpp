// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "http/HTTPResourceClientType.hpp"

namespace pelto {

/// The gateway that operations call: attaches the device's authorisation to a resource and sends
/// it. Replaceable, so operations can run over a scripted double.
class PeltoAPIType {
 public:
  virtual ~PeltoAPIType() = default;

  /// Returns at once; `completion`, when given, receives the exchange's outcome exactly once.
  template <class T>
  void request(std::optional<std::string> authToken, HTTPResource<T> resource, ResourceCompletion<T> completion) {
    sendErased<T>(std::move(resource), std::move(completion),
                  [&](AnyResource erased, AnyResourceCompletion done) {
                    send(std::move(authToken), std::move(erased), std::move(done));
                  });
  }

  /// The type-erased entry point that `request` forwards to; the one member an implementation (or
  /// a test double) provides.
  virtual void send(std::optional<std::string> authToken, AnyResource resource,
                    AnyResourceCompletion completion) = 0;
};

}  // namespace pelto
