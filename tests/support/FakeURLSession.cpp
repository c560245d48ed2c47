#include "support/FakeURLSession.hpp"

#include "pelto/platform/HTTPURLResponse.hpp"

namespace pelto::test {

class FakeDataTask final : public URLSessionDataTaskType {
 public:
  FakeDataTask(FakeURLSession* session, platform::URLRequest request, platform::DataTaskCompletion completion)
      : session_(session), request_(std::move(request)), completion_(std::move(completion)) {}
  void resume() override { session_->resumed(request_, completion_); }

 private:
  FakeURLSession* session_;
  platform::URLRequest request_;
  platform::DataTaskCompletion completion_;
};

std::shared_ptr<URLSessionDataTaskType> FakeURLSession::dataTask(const platform::URLRequest& request,
                                                                 platform::DataTaskCompletion completion) {
  return std::make_shared<FakeDataTask>(this, request, std::move(completion));
}

void FakeURLSession::resumed(const platform::URLRequest& request, const platform::DataTaskCompletion& completion) {
  {
    std::lock_guard lock(mutex_);
    resumed_.push_back(request);
  }
  completion(reply_.body, reply_.response, reply_.error);
}

std::vector<platform::URLRequest> FakeURLSession::resumedRequests() const {
  std::lock_guard lock(mutex_);
  return resumed_;
}

std::shared_ptr<const platform::URLResponse> httpResponse(int status, const char* url) {
  return std::make_shared<platform::HTTPURLResponse>(*platform::URL::parse(url), status, platform::HTTPHeaderFields{});
}

}  // namespace pelto::test
