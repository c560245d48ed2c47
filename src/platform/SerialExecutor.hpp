#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pelto::platform::detail {

/// Runs tasks one at a time in the order they were given, on the delivery pool: the callbacks
/// of one request keep their order while different requests proceed in parallel.
class SerialExecutor : public std::enable_shared_from_this<SerialExecutor> {
 public:
  static std::shared_ptr<SerialExecutor> make();

  /// Queues `task` behind the ones already given.
  void post(std::function<void()> task);
  /// Like `post`, but when called on a delivery thread while this executor has nothing queued
  /// or running, runs `task` right here: it saves a thread hand-off and keeps the order.
  void dispatch(std::function<void()> task);

 private:
  SerialExecutor() = default;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool active_ = false;  // a drain is scheduled or running; it owns running the queue
};

}  // namespace pelto::platform::detail
