// SPDX-License-Identifier: MIT
#include "platform/WorkerPool.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "platform/SystemLog.hpp"

namespace pelto::platform::detail {
namespace {

constexpr std::size_t kPermanentWorkers = 1;  // kept warm: a lone command starts no thread
constexpr std::size_t kMaxWorkers = 64;
constexpr auto kIdleExit = std::chrono::seconds(30);

thread_local bool tIsWorkerThread = false;

}  // namespace

WorkerPool& WorkerPool::shared() {
  static auto* pool = new WorkerPool;  // leaked on purpose: workers may outlive static teardown
  return *pool;
}

bool WorkerPool::isWorkerThread() noexcept { return tIsWorkerThread; }

void WorkerPool::runGuarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& error) {
    SystemLog::log(std::string("PeltoPush: an exception escaped a background task and was dropped: ") +
                   error.what());
  } catch (...) {
    SystemLog::log("PeltoPush: an exception escaped a background task and was dropped");
  }
  try {
    task = nullptr;  // captured state goes here, on the runner's terms
  } catch (...) {
  }
}

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Every idle worker may already be promised to an earlier task; grow unless one is left over.
  if (tasks_.size() > idle_ && workers_ < kMaxWorkers) {
    spawnWorker();
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::spawnWorker() {
  try {
    std::thread([this] { workerLoop(); }).detach();
    ++workers_;
  } catch (const std::system_error&) {
    // Out of threads: the existing workers will get to the task.
    wake_.notify_one();
  }
}

void WorkerPool::workerLoop() {
  tIsWorkerThread = true;
  pthread_setname_np(pthread_self(), "pelto-worker");  // shows in top, gdb and perf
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
    runGuarded(task);  // also releases the captures outside the lock
    lock.lock();
  }
}

}  // namespace pelto::platform::detail
