// SPDX-License-Identifier: MIT
#include "platform/WorkerPool.hpp"


#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "platform/LibraryThreads.hpp"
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
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Every idle worker may already be promised to an earlier task; grow unless one is left over.
    if (tasks_.size() > idle_ && workers_ < kMaxWorkers) {
      spawnWorker();
      return;
    }
  }
  // After the unlock: a worker woken while the lock is held would at once block on it again,
  // which costs two more context switches on a busy CPU.
  wake_.notify_one();
}

bool WorkerPool::stop(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  const bool allLeft = left_.wait_until(lock, deadline, [this] { return workers_ == 0; });
  auto left = takeLeft();
  stopping_ = false;  // a worker still in a task stays on as an ordinary one
  lock.unlock();
  for (auto& thread : left) thread.join();
  return allLeft;
}

void WorkerPool::spawnWorker() {
  // Workers that left after idling are joined here, as the pool grows, so they never pile up.
  for (auto& thread : takeLeft()) thread.join();
  try {
    threads_.emplace_back([this] { workerLoop(); });
    ++workers_;
  } catch (const std::system_error&) {
    // Out of threads: the existing workers will get to the task.
    wake_.notify_one();
  }
}

std::vector<std::thread> WorkerPool::takeLeft() {
  std::vector<std::thread> left;
  for (const auto id : leftIds_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(), [id](const auto& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    left.push_back(std::move(*it));
    threads_.erase(it);
  }
  leftIds_.clear();
  return left;
}

bool WorkerPool::shouldLeave(bool timedOut) const {
  return stopping_ || (timedOut && workers_ > kPermanentWorkers);
}

void WorkerPool::workerLoop() {
  tIsWorkerThread = true;
  LibraryThreads::enter("pelto-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, kIdleExit, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (tasks_.empty()) {
      if (!shouldLeave(!woken)) continue;
      --workers_;
      leftIds_.push_back(std::this_thread::get_id());
      left_.notify_all();
      return;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    runGuarded(task);  // also releases the captures outside the lock
    lock.lock();
  }
}

}  // namespace pelto::platform::detail
