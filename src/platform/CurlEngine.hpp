// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "pelto/platform/Data.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"
#include "pelto/platform/URLRequest.hpp"

namespace pelto::platform::detail {

/// Receives one transfer's events, in order, on the engine's I/O thread. Implementations only
/// hand the event to another thread: they never run host code and never block. The events of one
/// pass of the I/O thread may be handed over together: a response, its body chunks and its end
/// usually arrive in one pass, and one hand-off (one wake-up of another thread) is then enough.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void transferDidReceiveResponse(std::shared_ptr<const HTTPURLResponse> response) = 0;
  virtual void transferDidReceiveData(Data chunk) = 0;
  /// Last call of a transfer; `error` is empty on success.
  virtual void transferDidComplete(std::error_code error) = 0;
  /// The I/O thread ends a pass in which this still running transfer had a response or data:
  /// whatever is held back must go now.
  virtual void transferPassDidEnd() = 0;
};

/// The process-wide HTTP(S) transport: one libcurl multi handle driven by one I/O thread, which
/// keeps connections (and the TLS trust store) cached across requests. Other threads talk to it
/// only through a locked command queue and `curl_multi_wakeup`. Created on first use and never
/// destroyed; the I/O thread starts with the first transfer or timer and ends at `close`.
class CurlEngine {
 public:
  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;
  using TransferID = std::uint64_t;
  using TimerID = std::uint64_t;

  static CurlEngine& shared();

  /// Sends `request` exactly as given. `idleLimit` bounds the time in which no byte moves in
  /// either direction, counted from the start (so it covers connecting and waiting for the
  /// first byte); a non-positive or non-finite limit means none. The observer is released after
  /// its last call, or at cancellation.
  TransferID start(URLRequest request, Seconds idleLimit, std::shared_ptr<TransferObserver> observer);
  /// Drops the transfer without telling its observer; never waits for the network. A call the
  /// I/O thread is already making may still reach the observer.
  void cancel(TransferID id);

  /// Calls `handOff` on the I/O thread at `deadline` unless cancelled first. `handOff` must only
  /// pass work to another thread. Unless `prompt`, the I/O thread is not woken for it and takes
  /// it up at its next turn, at most a second later: fine for far deadlines, and it spares a
  /// wake-up per request.
  TimerID scheduleTimer(Clock::time_point deadline, std::function<void()> handOff, bool prompt = true);
  /// Never wakes the I/O thread: a cancelled timer that fires anyway must be harmless.
  void cancelTimer(TimerID id);

  /// Ends every transfer with `cancelled`, drops every timer, closes every connection, and
  /// stops and joins the I/O thread. Until `reopen`, transfers end with `cancelled` at once (on
  /// the worker pool) and timers never fire, so nothing starts the thread again. Not on the I/O
  /// thread, and not concurrently with itself.
  void close();
  /// Takes work again; the I/O thread starts with the next transfer or timer.
  void reopen();

  /// True on the engine's I/O thread, where host code must never run.
  static bool isIOThread() noexcept;

  /// Connections opened so far by the whole process (a measure of keep-alive reuse).
  std::uint64_t connectionsOpened() const noexcept;

  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

 private:
  struct Impl;
  CurlEngine();
  Impl* impl_;  // never freed, like the engine
};

/// The transport-failure mapping (the one table lives in CurlEngine.cpp). `curlCode` is a
/// CURLcode, `osErrno` the errno of the failed connect (CURLINFO_OS_ERRNO), `offline` true when
/// the host is not a loopback one and no network interface other than loopback is up.
URLErrorCode urlErrorCodeForCurl(int curlCode, int osErrno, bool offline) noexcept;

/// True for "invalid" and names under it (any case, a final dot allowed): names that never
/// resolve (RFC 6761), answered with `cannotFindHost` without asking the resolver.
bool isNeverResolvedHost(std::string_view host) noexcept;
/// True for "localhost" and literal loopback addresses (127.0.0.0/8, ::1).
bool isLoopbackHost(std::string_view host) noexcept;

}  // namespace pelto::platform::detail
