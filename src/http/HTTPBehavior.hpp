// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/platform/URLRequest.hpp"

namespace pelto {

/// Edits an outgoing request just before it is sent.
class HTTPBehavior {
 public:
  virtual ~HTTPBehavior() = default;
  virtual void modifyRequest(platform::URLRequest& request) const = 0;
};

}  // namespace pelto
