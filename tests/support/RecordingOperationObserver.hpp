// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Operation.hpp"

namespace pelto::test {

/// Records every announcement as "will:<key>" / "did:<key>", in the order received.
class RecordingOperationObserver final : public platform::OperationObserver {
 public:
  void willChangeValue(platform::Operation&, std::string_view key) override {
    record("will:", key);
  }
  void didChangeValue(platform::Operation&, std::string_view key) override { record("did:", key); }

  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Lets a test drop announcements made during its setup before it checks the ones it cares about.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // The lock keeps concurrent announcements from interleaving in the vector; each entry is the
  // prefix followed by the key.
  void record(const char* kind, std::string_view key) {
    std::lock_guard lock(mutex_);
    events_.push_back(kind + std::string(key));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace pelto::test
