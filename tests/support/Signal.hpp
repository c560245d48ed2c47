// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace pelto::test {

/// How long a test waits for something that should happen almost at once before it fails.
inline constexpr std::chrono::seconds kPatience{10};

/// A value guarded by a mutex that a test waits on, bounded by `kPatience`.
template <class T>
class Watched {
 public:
  explicit Watched(T initial = T{}) : value_(std::move(initial)) {}

  void update(const std::function<void(T&)>& change) {
    // Notified under the lock: a waiter that wakes may destroy this object as soon as it can
    // take the lock, so nothing may touch it after the unlock.
    std::lock_guard lock(mutex_);
    change(value_);
    changed_.notify_all();
  }

  /// Waits until `condition` holds; gives false after `kPatience`.
  bool waitFor(const std::function<bool(const T&)>& condition) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return condition(value_); });
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_;
};

}  // namespace pelto::test
