// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "api/PeltoAPIType.hpp"
#include "store/CredentialManager.hpp"

namespace pelto {

/// What every operation of one configured instance shares: built once by the facade and held,
/// not copied, by each operation it queues.
struct OperationContext {
  std::shared_ptr<CredentialManager> credentials;
  std::shared_ptr<PeltoAPIType> api;
  std::string advertisingId;
  std::string appId;
};

}  // namespace pelto
