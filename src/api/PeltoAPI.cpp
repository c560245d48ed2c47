// SPDX-License-Identifier: MIT
#include "api/PeltoAPI.hpp"

#include "http/AuthTokenBehavior.hpp"

namespace pelto {

void PeltoAPI::send(std::optional<std::string> authToken, AnyResource resource,
                    AnyResourceCompletion completion) {
  // Attached even without a token, in which case it adds nothing.
  AuthTokenBehavior behavior(std::move(authToken));
  client_->send(std::move(resource), &behavior, std::move(completion));
}

}  // namespace pelto
