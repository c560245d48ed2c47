// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "api/PeltoAPIType.hpp"

namespace pelto {

/// Sends resources through one HTTP client with an `AuthTokenBehavior` for the given token. No
/// logging, retry or conversion of its own; stateless, so any thread may call it.
class PeltoAPI final : public PeltoAPIType {
 public:
  explicit PeltoAPI(std::shared_ptr<HTTPResourceClientType> client) : client_(std::move(client)) {}

  const std::shared_ptr<HTTPResourceClientType>& client() const noexcept { return client_; }

  void send(std::optional<std::string> authToken, AnyResource resource,
            AnyResourceCompletion completion) override;

 private:
  const std::shared_ptr<HTTPResourceClientType> client_;
};

}  // namespace pelto
