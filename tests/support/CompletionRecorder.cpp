// SPDX-License-Identifier: MIT
#include "support/CompletionRecorder.hpp"

#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/CurlEngine.hpp"
#include "platform/WorkerPool.hpp"

namespace pelto::test {

int DataTaskOutcome::statusCode() const {
  // Any response that is not an HTTPURLResponse, null included, gives -1.
  auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
  return http ? http->statusCode() : -1;
}

CompletionRecorder::CompletionRecorder() : state_(std::make_shared<State>()) {}

// Each token counts one live completion, so outstanding rises as soon as completion() hands one
// out.
CompletionRecorder::Token::Token(std::shared_ptr<State> s) : state(std::move(s)) {
  std::lock_guard lock(state->mutex);
  ++state->outstanding;
}

CompletionRecorder::Token::~Token() {
  {
    std::lock_guard lock(state->mutex);
    --state->outstanding;
  }
  // Notified after the lock is released; waitReleased wakes once the count reaches 0.
  state->changed.notify_all();
}

platform::DataTaskCompletion CompletionRecorder::completion() {
  // The token is shared, so copies of the completion share one count: outstanding drops only when
  // the last copy is destroyed.
  return [token = std::make_shared<Token>(state_)](std::optional<platform::Data> data, std::shared_ptr<const platform::URLResponse> response,
                                                   std::error_code error) {
    auto& state = token->state;
    DataTaskOutcome outcome{std::move(data), std::move(response), error, std::this_thread::get_id(),
                            platform::detail::WorkerPool::isWorkerThread(),
                            platform::detail::CurlEngine::isIOThread()};
    {
      std::lock_guard lock(state->mutex);
      ++state->calls;
      // Only the first outcome is kept; later calls just raise calls, so a second invocation shows
      // as calls() == 2.
      if (!state->first) state->first = std::move(outcome);
    }
    state->changed.notify_all();
  };
}

std::optional<DataTaskOutcome> CompletionRecorder::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // Returns at once if an outcome already exists; on timeout first is still empty, giving no
  // value.
  state_->changed.wait_for(lock, limit, [this] { return state_->first.has_value(); });
  return state_->first;
}

bool CompletionRecorder::waitReleased(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // False when `limit` passes while some completion is still alive.
  return state_->changed.wait_for(lock, limit, [this] { return state_->outstanding == 0; });
}

int CompletionRecorder::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace pelto::test
