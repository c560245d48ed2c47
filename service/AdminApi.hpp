// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include "ServiceState.hpp"

namespace pelto::service {

/// The test and demo control surface under /_admin: read the recorded state, seed inboxes,
/// expire tokens and arm faults. Admin requests are never recorded nor faulted.
class AdminApi {
 public:
  static constexpr const char* PREFIX = "/_admin";

  explicit AdminApi(ServiceState& state);

  void install(httplib::Server& server);

 private:
  ServiceState& state_;
};

}  // namespace pelto::service
