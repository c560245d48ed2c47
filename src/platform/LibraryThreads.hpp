// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace pelto::platform::detail {

/// Every thread the library starts in a process: the transfer I/O thread, the timer thread and
/// the worker pool (which also runs the operation and serial queues). Each starts again by itself
/// with the next work it is given, so stopping them leaves the library usable.
class LibraryThreads {
 public:
  /// Stops and joins them all, in the order that lets work in flight end: transfers end with
  /// `cancelled` and waiting work is due at once, so the pool can run what follows from that
  /// (completions, failures reported, retries that fail at once) and then stop. False, without
  /// stopping anything, on one of the library's threads (it would wait for itself); false too
  /// when pool work still ran at `deadline` (that worker leaves once it returns). Calls are
  /// serialised.
  static bool stop(std::chrono::steady_clock::time_point deadline) noexcept;

  /// True on a thread that `stop` would have to join.
  static bool isLibraryThread() noexcept;

  /// Called first by each of them: names the thread (for top, gdb and perf) and makes it a
  /// background one (SCHED_BATCH) that, when woken, waits for the running thread to block or
  /// use up its slice instead of preempting it. Whoever wakes a library thread (a host thread
  /// starting a request, the I/O thread handing a response to the pool) is about to block or
  /// finish anyway; preempting it costs two context switches on a busy CPU and gains nothing.
  static void enter(const char* name) noexcept;

  LibraryThreads() = delete;
};

}  // namespace pelto::platform::detail
