// SPDX-License-Identifier: MIT
#include "operations/PeltoQueueOperation.hpp"

#include <memory>

namespace pelto {

void PeltoQueueOperation::update(std::string_view key, std::atomic<bool>& flag, bool value) {
  willChangeValue(key);
  flag.store(value);
  didChangeValue(key);
}

void PeltoQueueOperation::start() {
  if (executingFlag_.load()) return;
  setReady(false);
  setFinished(false);
  setCancelled(false);
  setExecuting(true);
}

void PeltoQueueOperation::finish() {
  // The queue drops its reference when it hears "isFinished"; stay alive until we return.
  auto self = weak_from_this().lock();
  setReady(false);
  setExecuting(false);
  setCancelled(false);
  setFinished(true);
}

void PeltoQueueOperation::cancel() {
  setReady(false);
  setFinished(false);
  setExecuting(false);
  setCancelled(true);
}

}  // namespace pelto
