// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "pelto/platform/Data.hpp"
#include "pelto/platform/URLRequest.hpp"
#include "pelto/platform/URLResponse.hpp"
#include "platform/URLSessionConfiguration.hpp"

namespace pelto::platform {

/// Called once per data task, on a background thread that is neither the caller's nor the
/// transport's I/O thread. `data` is absent only when the transport delivered no body at all;
/// `error` is empty (value 0) on success and otherwise in `urlErrorCategory()` (or whatever
/// category a URL protocol reported).
using DataTaskCompletion =
    std::function<void(std::optional<Data> data, std::shared_ptr<const URLResponse> response, std::error_code error)>;

/// One request's life in a session. `resume` starts it (once); `cancel` ends it with `cancelled`.
class URLSessionDataTask {
 public:
  virtual ~URLSessionDataTask() = default;
  virtual void resume() = 0;
  virtual void cancel() = 0;
  /// The most body bytes the task keeps (no limit by default). A longer body stops the load and
  /// completes the task with no data and `URLErrorCode::dataLengthExceedsMaximum`, so a server
  /// cannot make it buffer without end. Set it before `resume`.
  virtual void setMaximumDataLength(std::size_t bytes) = 0;
};

/// Loads URL requests through the configuration's protocol classes, then the registered ones,
/// then the built-in HTTP(S) protocol. Thread-safe.
class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  /// A process-wide session with the default configuration; never destroyed.
  static std::shared_ptr<URLSession> shared();
  static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration);

  virtual ~URLSession() = default;

  const URLSessionConfiguration& configuration() const noexcept { return configuration_; }

  /// The task keeps the session and the completion alive until the completion has run.
  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, DataTaskCompletion completion);

 protected:
  explicit URLSession(URLSessionConfiguration configuration) : configuration_(std::move(configuration)) {}

 private:
  URLSessionConfiguration configuration_;
};

}  // namespace pelto::platform
