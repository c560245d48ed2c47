// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <vector>

#include "tracking/EventTracker.hpp"

namespace pelto::test {

/// An EventTracker that keeps every call: the events of each call and whether a completion came
/// with it. Thread-safe.
class RecordingEventTracker final : public EventTracker {
 public:
  using EventTracker::track;

  struct Call {
    std::vector<Event> events;
    bool withCompletion = false;
  };

  void track(const std::vector<Event>& events, Completion completion) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{events, static_cast<bool>(completion)});
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  /// Every event handed over, in order, flattened over the calls.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    std::vector<Event> all;
    for (const auto& call : calls_) all.insert(all.end(), call.events.begin(), call.events.end());
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace pelto::test
