// SPDX-License-Identifier: MIT
#include "platform/URLSession.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/URLError.hpp"
#include "platform/URLProtocol.hpp"
#include "platform/CurlEngine.hpp"
#include "platform/LoadState.hpp"
#include "platform/WorkerPool.hpp"
#include "platform/ProtocolLookup.hpp"

namespace pelto::platform {
namespace {

using detail::CurlEngine;
using detail::WorkerPool;

bool isLimit(URLSessionConfiguration::Seconds limit) { return std::isfinite(limit.count()) && limit.count() > 0; }

// Timers further out than this are registered lazily: the engine picks them up at its next
// wake-up (at most a second away), which spares it a wake-up per request.
constexpr auto kPromptTimerHorizon = std::chrono::seconds(2);

// A data task is also the client of the protocol that loads it. The protocol holds the task and
// the task holds the protocol until the load ends, so a task the caller dropped still completes.
class SessionDataTask final : public URLSessionDataTask,
                              public URLProtocolClient,
                              public std::enable_shared_from_this<SessionDataTask> {
 public:
  SessionDataTask(std::shared_ptr<URLSession> session, URLRequest request, DataTaskCompletion completion)
      : session_(std::move(session)), request_(std::move(request)), completion_(std::move(completion)) {}

  void resume() override;
  void cancel() override { end(std::nullopt, nullptr, URLErrorCode::cancelled, nullptr); }

  void didReceiveResponse(URLProtocol& protocol, std::shared_ptr<const URLResponse> response,
                          URLCacheStoragePolicy) override {
    std::lock_guard lock(mutex_);
    if (!isCurrent(protocol)) return;
    response_ = std::move(response);
    data_ = Data();  // a new response starts a new body
  }

  void setMaximumDataLength(std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    maximumDataLength_ = bytes;
  }

  void didLoadData(URLProtocol& protocol, Data chunk) override {
    {
      std::lock_guard lock(mutex_);
      if (!isCurrent(protocol)) return;
      const std::size_t kept = data_ ? data_->size() : 0;
      if (chunk.size() <= maximumDataLength_ - std::min(kept, maximumDataLength_)) {
        if (!data_) {
          data_ = std::move(chunk);
        } else {
          data_->insert(data_->end(), chunk.begin(), chunk.end());
        }
        return;
      }
      data_.reset();
    }
    end(std::nullopt, nullptr, URLErrorCode::dataLengthExceedsMaximum, &protocol);
  }

  void didFinishLoading(URLProtocol& protocol) override {
    std::optional<Data> data;
    std::shared_ptr<const URLResponse> response;
    {
      std::lock_guard lock(mutex_);
      if (!isCurrent(protocol)) return;
      data = std::move(data_);
      response = std::move(response_);
    }
    end(std::move(data), std::move(response), {}, &protocol);
  }

  void didFailWithError(URLProtocol& protocol, std::error_code error) override {
    if (!error) error = URLErrorCode::unknown;  // a failure must never read as success
    end(std::nullopt, nullptr, error, &protocol);
  }

 private:
  bool isCurrent(const URLProtocol& protocol) const { return load_.isRunning() && protocol_.get() == &protocol; }
  void end(std::optional<Data> data, std::shared_ptr<const URLResponse> response, std::error_code error,
           const URLProtocol* from);
  void scheduleResourceLimit();

  std::mutex mutex_;
  detail::LoadState load_;  // not resumed, running, completed; stopLoading waits for startLoading
  std::shared_ptr<URLSession> session_;
  URLRequest request_;
  DataTaskCompletion completion_;
  std::shared_ptr<URLProtocol> protocol_;
  std::shared_ptr<const URLResponse> response_;
  std::optional<Data> data_;
  std::size_t maximumDataLength_ = std::numeric_limits<std::size_t>::max();
  std::optional<CurlEngine::TimerID> resourceTimer_;
};

void SessionDataTask::resume() {
  std::optional<URLRequest> taken;
  {
    std::lock_guard lock(mutex_);
    if (!load_.start()) return;
    taken.emplace(std::move(request_));  // resumed once: nothing reads it again
  }
  URLRequest request = std::move(*taken);
  // The configuration's request time-out tightens the request's own: it is the inactivity
  // limit every protocol sees, including one that re-issues the request elsewhere.
  auto sessionLimit = session_->configuration().timeoutIntervalForRequest;
  if (isLimit(sessionLimit) && (!isLimit(request.timeoutInterval()) || sessionLimit < request.timeoutInterval())) {
    request.setTimeoutInterval(sessionLimit);
  }
  // Carried on the request for the same reason: a re-issued request keeps the session's trust.
  session_->configuration().transport.applyTo(request);
  auto protocolClass = detail::findProtocolClass(session_->configuration().protocolClasses, request);
  std::shared_ptr<URLProtocol> protocol;
  if (protocolClass) {
    protocol = protocolClass->create(protocolClass->canonicalRequest(request), nullptr, shared_from_this());
  }
  if (!protocol) {
    end(std::nullopt, nullptr, protocolClass ? URLErrorCode::unknown : URLErrorCode::unsupportedURL, nullptr);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!load_.isRunning()) return;  // cancelled meanwhile
    protocol_ = protocol;
    load_.beginStartCall();
  }
  scheduleResourceLimit();
  protocol->startLoading();
  bool stop;
  {
    std::lock_guard lock(mutex_);
    stop = load_.endStartCall();
    if (stop) protocol_.reset();
  }
  if (stop) protocol->stopLoading();
}

void SessionDataTask::scheduleResourceLimit() {
  auto limit = session_->configuration().timeoutIntervalForResource;
  if (!isLimit(limit)) return;
  constexpr URLSessionConfiguration::Seconds kYear{365.0 * 24 * 3600};
  auto wait = std::chrono::duration_cast<CurlEngine::Clock::duration>(std::min(limit, kYear));
  auto deadline = CurlEngine::Clock::now() + wait;
  std::weak_ptr<SessionDataTask> weak = weak_from_this();
  auto id = CurlEngine::shared().scheduleTimer(
      deadline,
      [weak] {
        WorkerPool::shared().post([weak] {
          if (auto self = weak.lock()) self->end(std::nullopt, nullptr, URLErrorCode::timedOut, nullptr);
        });
      },
      /*prompt=*/wait < kPromptTimerHorizon);
  std::lock_guard lock(mutex_);
  if (load_.hasEnded()) {
    CurlEngine::shared().cancelTimer(id);
  } else {
    resourceTimer_ = id;
  }
}

// The single way a task completes: the first caller wins, later ones do nothing. `from` is the
// protocol reporting the end, or null for cancellation and the resource time-out.
void SessionDataTask::end(std::optional<Data> data, std::shared_ptr<const URLResponse> response,
                          std::error_code error, const URLProtocol* from) {
  DataTaskCompletion completion;
  std::shared_ptr<URLProtocol> protocol;
  std::optional<CurlEngine::TimerID> timer;
  bool reportedByLoadingProtocol;
  {
    std::lock_guard lock(mutex_);
    if (load_.hasEnded()) return;
    if (from != nullptr && !isCurrent(*from)) return;
    reportedByLoadingProtocol = from != nullptr && load_.mayStopNow();
    load_.end();
    completion = std::move(completion_);
    if (load_.mayStopNow()) protocol = std::move(protocol_);
    timer = resourceTimer_;
    response_.reset();
    data_.reset();
  }
  if (timer) CurlEngine::shared().cancelTimer(*timer);
  if (protocol) protocol->stopLoading();
  if (!completion) return;
  auto run = [self = shared_from_this(), completion = std::move(completion), data = std::move(data),
              response = std::move(response), error]() mutable {
    completion(std::move(data), std::move(response), error);
    completion = nullptr;  // the host's captures go while the session is still held
  };
  // A protocol reporting on a pool worker (the built-in one does): finish here and spare a
  // hand-off. Anything else is handed over, also on a pool worker: `cancel` or `resume`
  // called from inside another completion must return before this completion runs.
  if (reportedByLoadingProtocol && WorkerPool::isWorkerThread()) {
    run();
  } else {
    WorkerPool::shared().post(std::move(run));
  }
}

}  // namespace

std::shared_ptr<URLSession> URLSession::shared() {
  // Leaked on purpose: tasks may still run during static teardown.
  static auto* session = new std::shared_ptr<URLSession>(make(URLSessionConfiguration::defaultConfiguration()));
  return *session;
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration) {
  return std::shared_ptr<URLSession>(new URLSession(std::move(configuration)));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, DataTaskCompletion completion) {
  return std::make_shared<SessionDataTask>(shared_from_this(), std::move(request), std::move(completion));
}

}  // namespace pelto::platform
