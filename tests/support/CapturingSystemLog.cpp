// SPDX-License-Identifier: MIT
#include "support/CapturingSystemLog.hpp"

namespace pelto::test {

CapturingSystemLog::CapturingSystemLog() {
  // The sink captures the shared lines by value, not `this`, so a message logged while the sink is
  // being swapped still has live storage; the sink it replaces is kept for the destructor to put
  // back.
  previous_ = platform::SystemLog::setSink([lines = lines_](std::string_view message) {
    std::lock_guard lock(lines->mutex);
    lines->lines.emplace_back(message);
  });
}

CapturingSystemLog::~CapturingSystemLog() { platform::SystemLog::setSink(std::move(previous_)); }

std::vector<std::string> CapturingSystemLog::messages() const {
  std::lock_guard lock(lines_->mutex);
  // Returns a copy taken under the lock, so the caller can read it while logging goes on.
  return lines_->lines;
}

}  // namespace pelto::test
