// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "store/LocalStorageType.hpp"

namespace pelto::test {

/// A LocalStorageType over a map in memory, counting writes. Thread-safe per call, like the
/// real stores. With `rejectWrites` set, every write fails and changes nothing (a full disk).
class InMemoryLocalStorage final : public LocalStorageType {
 public:
  std::optional<platform::Value> getValue(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  bool setValue(const std::optional<platform::Value>& value, std::string_view key) override {
    std::lock_guard lock(mutex_);
    ++writes;
    if (rejectWrites) return false;
    if (value) {
      values_.insert_or_assign(std::string(key), *value);
      return true;
    }
    return values_.erase(std::string(key)) > 0;
  }

  std::atomic<int> writes{0};
  std::atomic<bool> rejectWrites{false};

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::Value, std::less<>> values_;
};

}  // namespace pelto::test
