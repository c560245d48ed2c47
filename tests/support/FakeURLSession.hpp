// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "http/URLSessionType.hpp"

namespace pelto::test {

/// What a scripted data task reports.
struct FakeReply {
  std::optional<platform::Data> body;
  std::shared_ptr<const platform::URLResponse> response;
  std::error_code error;
};

/// A session double: records every resumed request and answers it at once with `reply`. A body
/// longer than the task's maximum data length is refused as a platform task refuses it.
class FakeURLSession final : public URLSessionType {
 public:
  explicit FakeURLSession(FakeReply reply = {}) : reply_(std::move(reply)) {}

  std::shared_ptr<URLSessionDataTaskType> dataTask(const platform::URLRequest& request,
                                                   platform::DataTaskCompletion completion) override;

  std::vector<platform::URLRequest> resumedRequests() const;
  /// The maximum data length of each resumed task, in order (SIZE_MAX when none was set).
  std::vector<std::size_t> maximumDataLengths() const;

 private:
  friend class FakeDataTask;
  void resumed(const platform::URLRequest& request, std::size_t maximumDataLength,
               const platform::DataTaskCompletion& completion);

  FakeReply reply_;
  mutable std::mutex mutex_;
  std::vector<platform::URLRequest> resumed_;
  std::vector<std::size_t> maximumDataLengths_;
};

/// An HTTP response for `url` with the given status.
std::shared_ptr<const platform::URLResponse> httpResponse(int status, const char* url = "http://127.0.0.1/");

}  // namespace pelto::test
