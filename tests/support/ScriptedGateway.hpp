// SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/PeltoAPIType.hpp"

namespace pelto::test {

/// A gateway double that records every request and answers from a script.
///
/// Each send takes the next scripted answer and delivers it on the sending thread before `send`
/// returns. When the script is empty the completion is held until the test calls `answerHeld`,
/// which lets a test release an operation while its request is "in flight". A body answer goes
/// through the resource's own parser, so typed values come out exactly as over HTTP.
class ScriptedGateway final : public PeltoAPIType {
 public:
  struct Sent {
    std::optional<std::string> authToken;
    HTTPMethod method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;
  };

  /// A 2xx body for the resource's parser, or a classified failure.
  using Answer = std::variant<std::string, ResourceError>;

  void script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) script_.push_back(std::move(answer));
  }

  void send(std::optional<std::string> authToken, AnyResource resource,
            std::function<void(AnyResourceResult)> completion) override {
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({authToken, resource.method, resource.path,
                       resource.requestBody ? platform::stringFromData(*resource.requestBody) : "",
                       resource.headers});
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      } else {
        held_.push_back({std::move(resource.parse), std::move(completion)});
        return;
      }
    }
    deliver(resource.parse, completion, *answer);
  }

  /// Answers the oldest held request on the calling thread; false when none is held.
  bool answerHeld(const Answer& answer) {
    Held held;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) return false;
      held = std::move(held_.front());
      held_.pop_front();
    }
    deliver(held.parse, held.completion, answer);
    return true;
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::size_t unusedScript() const {
    std::lock_guard lock(mutex_);
    return script_.size();
  }

  /// The registration / re-authentication answer for a credential.
  static Answer credential(const std::string& deviceId, const std::string& token) {
    return nlohmann::json{{"device", {{"pelto_device_id", deviceId}}}, {"auth_token", token}}
        .dump();
  }

 private:
  struct Held {
    AnyResource::Parser parse;
    std::function<void(AnyResourceResult)> completion;
  };

  static void deliver(const AnyResource::Parser& parse,
                      const std::function<void(AnyResourceResult)>& completion,
                      const Answer& answer) {
    if (!completion) return;
    if (const auto* error = std::get_if<ResourceError>(&answer)) {
      completion(AnyResourceResult::failure(*error));
      return;
    }
    const platform::Data body = platform::dataFromString(std::get<std::string>(answer));
    auto value = parse ? parse(body) : std::nullopt;
    if (value) {
      completion(AnyResourceResult::success(std::move(*value)));
    } else {
      completion(AnyResourceResult::failure(ResourceError::couldNotParse(body)));
    }
  }

  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::deque<Held> held_;
  std::vector<Sent> sent_;
};

}  // namespace pelto::test
