// SPDX-License-Identifier: MIT
#include "http/AuthTokenBehavior.hpp"

namespace pelto {

void AuthTokenBehavior::modifyRequest(platform::URLRequest& request) const {
  if (!token) return;
  // Token "abc" gives the header value "MobileAppToken abc"; setValue takes the value first, then
  // the name.
  request.setValue("MobileAppToken " + *token, "Authorization");
}

}  // namespace pelto
