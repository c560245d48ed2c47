// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace pelto::platform::detail {

/// The process's one pool of worker threads. Everything that is not the transfer loop or the
/// timer runs here: the operation queues' starts, serial queues, due timer work and everything
/// URL loading tells the host (protocol-client calls, delegate callbacks, completions), so host
/// code never runs on a caller's thread or on the transfer I/O thread.
///
/// The pool grows when every worker is busy: a slow task occupies one worker and never delays
/// anyone else's, and a task that waits for other pool work cannot starve it. Workers beyond the
/// first leave after a while without work: an idle host keeps one. It is process-wide and never
/// destroyed, so no static destructor races a worker at exit; `stop` ends and joins every worker,
/// and the next `post` starts one again.
class WorkerPool {
 public:
  static WorkerPool& shared();

  /// Runs `task` on some worker, never inside this call.
  void post(std::function<void()> task);

  /// Runs every task queued (and every task those post), then ends and joins every worker.
  /// Gives false when a task was still running at `deadline`: its worker leaves once the task
  /// returns, and is joined by a later `stop`. Must not be called on a worker (it would wait for
  /// itself). Calls of `post` during or after it are served, by new workers if need be.
  bool stop(std::chrono::steady_clock::time_point deadline);

  /// True on a worker of this pool.
  static bool isWorkerThread() noexcept;

  /// Runs `task` and then destroys it. An exception escaping it is swallowed and written to the
  /// system log: a host callback that throws must not take the process down from a thread the
  /// host does not own. For every runner of pool work (the pool and its serial executors).
  static void runGuarded(std::function<void()>& task) noexcept;

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  WorkerPool() = default;
  void spawnWorker();  // with mutex_ held
  void workerLoop();
  bool shouldLeave(bool timedOut) const;  // with mutex_ held
  std::vector<std::thread> takeLeft();    // with mutex_ held

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable left_;  // a worker left (for `stop`)
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> threads_;          // every worker not yet joined
  std::vector<std::thread::id> leftIds_;    // workers that left their loop, to be joined
  std::size_t workers_ = 0;                 // workers in their loop
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pelto::platform::detail
