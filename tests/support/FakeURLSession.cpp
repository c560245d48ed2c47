// SPDX-License-Identifier: MIT
#include "support/FakeURLSession.hpp"

#include <limits>

#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"

namespace pelto::test {

// Does nothing until resume, then hands its request, limit and completion to the session, which
// answers on the resuming thread.
class FakeDataTask final : public URLSessionDataTaskType {
 public:
  FakeDataTask(FakeURLSession* session, platform::URLRequest request, platform::DataTaskCompletion completion)
      : session_(session), request_(std::move(request)), completion_(std::move(completion)) {}
  // The completion is not consumed, so each resume records and completes again.
  void resume() override { session_->resumed(request_, maximumDataLength_, completion_); }
  void setMaximumDataLength(std::size_t bytes) override { maximumDataLength_ = bytes; }

 private:
  FakeURLSession* session_;
  // SIZE_MAX stands for no limit set, and is what maximumDataLengths reports.
  std::size_t maximumDataLength_ = std::numeric_limits<std::size_t>::max();
  platform::URLRequest request_;
  platform::DataTaskCompletion completion_;
};

std::shared_ptr<URLSessionDataTaskType> FakeURLSession::dataTask(const platform::URLRequest& request,
                                                                 platform::DataTaskCompletion completion) {
  // The task holds a raw pointer back, so the session must outlive every task it hands out.
  return std::make_shared<FakeDataTask>(this, request, std::move(completion));
}

void FakeURLSession::resumed(const platform::URLRequest& request, std::size_t maximumDataLength,
                             const platform::DataTaskCompletion& completion) {
  {
    // Recording is under the lock but the completion runs after it, so a completion may call
    // resumedRequests.
    std::lock_guard lock(mutex_);
    resumed_.push_back(request);
    maximumDataLengths_.push_back(maximumDataLength);
  }
  // A 10-byte body against a limit of 8 gives no data, no response and dataLengthExceedsMaximum;
  // exactly 8 bytes passes.
  if (reply_.body && reply_.body->size() > maximumDataLength) {
    completion(std::nullopt, nullptr, make_error_code(platform::URLErrorCode::dataLengthExceedsMaximum));
    return;
  }
  // reply_ is read without the lock; it is set only in the constructor.
  completion(reply_.body, reply_.response, reply_.error);
}

std::vector<std::size_t> FakeURLSession::maximumDataLengths() const {
  std::lock_guard lock(mutex_);
  return maximumDataLengths_;
}

std::vector<platform::URLRequest> FakeURLSession::resumedRequests() const {
  std::lock_guard lock(mutex_);
  return resumed_;
}

std::shared_ptr<const platform::URLResponse> httpResponse(int status, const char* url) {
  // The parsed URL is dereferenced unchecked, so `url` must parse.
  return std::make_shared<platform::HTTPURLResponse>(*platform::URL::parse(url), status, platform::HTTPHeaderFields{});
}

}  // namespace pelto::test
