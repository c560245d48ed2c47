// SPDX-License-Identifier: MIT
#include "http/PlatformURLSession.hpp"

namespace pelto {
namespace {

// Forwards both calls to the shared platform task it holds, so the task lives at least as long as
// this wrapper.
class PlatformDataTask final : public URLSessionDataTaskType {
 public:
  explicit PlatformDataTask(std::shared_ptr<platform::URLSessionDataTask> task) : task_(std::move(task)) {}
  void resume() override { task_->resume(); }
  void setMaximumDataLength(std::size_t bytes) override { task_->setMaximumDataLength(bytes); }

 private:
  std::shared_ptr<platform::URLSessionDataTask> task_;
};

class PlatformSession final : public URLSessionType {
 public:
  explicit PlatformSession(std::shared_ptr<platform::URLSession> session) : session_(std::move(session)) {}

  std::shared_ptr<URLSessionDataTaskType> dataTask(const platform::URLRequest& request,
                                                   platform::DataTaskCompletion completionHandler) override {
    // Each call wraps the new platform task in its own wrapper. The completion handler is passed
    // on unchanged, so it receives (body, response, error) exactly as the platform reports them.
    return std::make_shared<PlatformDataTask>(session_->dataTask(request, std::move(completionHandler)));
  }

 private:
  std::shared_ptr<platform::URLSession> session_;
};

}  // namespace

std::shared_ptr<URLSessionType> asURLSessionType(std::shared_ptr<platform::URLSession> session) {
  // Each call builds a new wrapper that shares ownership of the given session.
  return std::make_shared<PlatformSession>(std::move(session));
}

}  // namespace pelto
