#include "platform/DeliveryPool.hpp"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace pelto::platform::detail {
namespace {

constexpr std::size_t kPermanentWorkers = 2;
constexpr std::size_t kMaxWorkers = 64;
constexpr auto kIdleExit = std::chrono::seconds(30);

thread_local bool tIsDeliveryThread = false;

}  // namespace

DeliveryPool& DeliveryPool::shared() {
  static auto* pool = new DeliveryPool;  // leaked on purpose: workers may outlive static teardown
  return *pool;
}

bool DeliveryPool::isDeliveryThread() noexcept { return tIsDeliveryThread; }

void DeliveryPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Every idle worker may already be promised to an earlier task; grow unless one is left over.
  if (tasks_.size() > idle_ && workers_ < kMaxWorkers) {
    spawnWorker();
  } else {
    wake_.notify_one();
  }
}

void DeliveryPool::spawnWorker() {
  try {
    std::thread([this] { workerLoop(); }).detach();
    ++workers_;
  } catch (const std::system_error&) {
    // Out of threads: the existing workers will get to the task.
    wake_.notify_one();
  }
}

void DeliveryPool::workerLoop() {
  tIsDeliveryThread = true;
  pthread_setname_np(pthread_self(), "pelto-deliver");  // shows in top, gdb and perf
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool hasWork = wake_.wait_for(lock, kIdleExit, [this] { return !tasks_.empty(); });
    --idle_;
    if (!hasWork) {
      if (workers_ > kPermanentWorkers) {
        --workers_;
        return;
      }
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // captured state is released outside the lock
    lock.lock();
  }
}

}  // namespace pelto::platform::detail
