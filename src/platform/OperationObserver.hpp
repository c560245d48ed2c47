// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace pelto::platform {

class Operation;

/// Hears the state changes of the operations it is registered with (`Operation::addObserver`).
/// Each write of a state flag is announced twice, before and after the assignment, with the
/// flag's key ("isReady", "isExecuting", "isFinished", "isCancelled"). Calls arrive
/// synchronously on the thread that writes the flag, which may be any thread; an observer must
/// not block there.
class OperationObserver {
 public:
  virtual ~OperationObserver() = default;

  virtual void willChangeValue(Operation& /*operation*/, std::string_view /*key*/) {}
  virtual void didChangeValue(Operation& /*operation*/, std::string_view /*key*/) {}
};

}  // namespace pelto::platform
