// SPDX-License-Identifier: MIT
#include "pelto/platform/AddPassesController.hpp"

namespace pelto::platform {
namespace {

std::atomic<bool>& canAddPassesAnswer() {
  // Constant-initialised, so it is usable from any static initialiser or destructor.
  static constinit std::atomic<bool> answer{true};
  return answer;
}

}  // namespace

bool AddPassesController::canAddPasses() noexcept { return canAddPassesAnswer().load(); }

void AddPassesController::setCanAddPasses(bool canAdd) noexcept { canAddPassesAnswer().store(canAdd); }

}  // namespace pelto::platform
