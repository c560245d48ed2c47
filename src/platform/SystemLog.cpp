// SPDX-License-Identifier: MIT
#include "platform/SystemLog.hpp"

#include <syslog.h>

#include <climits>
#include <memory>
#include <mutex>
#include <utility>

namespace pelto::platform {

namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const SystemLog::Sink> sink;  // null: syslog
};

SinkSlot& slot() {
  static auto* instance = new SinkSlot();  // never destroyed: logging may happen during exit
  return *instance;
}

void writeToSyslog(std::string_view message) {
  const int length = message.size() > INT_MAX ? INT_MAX : static_cast<int>(message.size());
  // The message is data, never a format.
  syslog(LOG_USER | LOG_NOTICE, "%.*s", length, message.data());
}

}  // namespace

void SystemLog::log(std::string_view message) noexcept {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(slot().mutex);
    sink = slot().sink;
  }
  try {
    // Called outside the lock: a sink that logs again must not deadlock.
    if (sink) {
      (*sink)(message);
    } else {
      writeToSyslog(message);
    }
  } catch (...) {
    // A failing sink loses the message; logging never fails its caller.
  }
}

SystemLog::Sink SystemLog::setSink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard lock(slot().mutex);
    previous = std::exchange(slot().sink, std::move(next));
  }
  return previous ? *previous : Sink{};
}

}  // namespace pelto::platform
