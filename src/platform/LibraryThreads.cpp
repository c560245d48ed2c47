// SPDX-License-Identifier: MIT
#include "platform/LibraryThreads.hpp"

#include <pthread.h>
#include <sched.h>

#include <mutex>

#include "platform/CurlEngine.hpp"
#include "platform/ThreadScheduler.hpp"
#include "platform/WorkerPool.hpp"

namespace pelto::platform::detail {

bool LibraryThreads::isLibraryThread() noexcept { return WorkerPool::isWorkerThread() || CurlEngine::isIOThread(); }

void LibraryThreads::enter(const char* name) noexcept {
  pthread_setname_np(pthread_self(), name);
  sched_param normal{};
  // A refusal (a sandbox that filters the call) leaves the default policy: only slower.
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
}

bool LibraryThreads::stop(std::chrono::steady_clock::time_point deadline) noexcept {
  if (isLibraryThread()) return false;
  static std::mutex serial;  // trivially destructible: nothing runs at exit
  std::lock_guard lock(serial);
  auto& engine = CurlEngine::shared();
  auto& timer = ThreadScheduler::shared();
  bool joined = false;
  try {
    // The producers close first, so that what the pool drains cannot start them again.
    engine.close();
    timer.close();
    joined = WorkerPool::shared().stop(deadline);
  } catch (...) {  // a join that failed (std::system_error): the thread is left as it is
  }
  timer.reopen();
  engine.reopen();
  return joined;
}

}  // namespace pelto::platform::detail
