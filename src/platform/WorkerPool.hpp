#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pelto::platform::detail {

/// The threads on which URL loading runs host code (protocol-client calls, delegate callbacks,
/// completions): never a caller's thread and never the transfer I/O thread.
///
/// The pool grows when every worker is busy, so a slow completion occupies one worker and never
/// delays anyone else's; workers beyond the first two leave after a while without work. It is
/// process-wide and never destroyed, so no static destructor races a worker at exit.
class DeliveryPool {
 public:
  static DeliveryPool& shared();

  /// Runs `task` on some worker. Exceptions escaping a task are swallowed: a host callback
  /// that throws must not take the process down from a thread the host does not own.
  void post(std::function<void()> task);

  /// True on a worker of this pool.
  static bool isDeliveryThread() noexcept;

  DeliveryPool(const DeliveryPool&) = delete;
  DeliveryPool& operator=(const DeliveryPool&) = delete;

 private:
  DeliveryPool() = default;
  void spawnWorker();  // with mutex_ held
  void workerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace pelto::platform::detail
