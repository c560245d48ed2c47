// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/URLSession.hpp"

namespace pelto::test {

/// What a data task's completion received, and where it ran.
struct DataTaskOutcome {
  std::optional<platform::Data> data;
  std::shared_ptr<const platform::URLResponse> response;
  std::error_code error;
  std::thread::id thread;
  bool onDeliveryThread = false;
  bool onIOThread = false;

  int statusCode() const;  ///< -1 without an HTTP response
};

/// Hands out a completion that records every call. Because a task drops its completion once it
/// has run, `waitReleased` proves that no further call can come: the test can assert "exactly
/// once" without sleeping.
class CompletionRecorder {
 public:
  CompletionRecorder();

  platform::DataTaskCompletion completion();

  /// The first outcome, waiting up to `limit` for it.
  std::optional<DataTaskOutcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(15));
  /// True once every completion handed out has been destroyed (waits up to `limit`).
  bool waitReleased(std::chrono::milliseconds limit = std::chrono::seconds(15));
  int calls() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int outstanding = 0;  // completions handed out and not yet destroyed
    std::optional<DataTaskOutcome> first;
  };
  // Lives inside each completion handed out; its end tells the recorder.
  struct Token {
    explicit Token(std::shared_ptr<State> state);
    ~Token();
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_;
};

}  // namespace pelto::test
