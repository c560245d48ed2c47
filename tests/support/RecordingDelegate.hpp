// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "pelto/PeltoAPIDelegate.hpp"
#include "support/Signal.hpp"

namespace pelto::test {

/// One delegate call: which callback, the value it carried (device id or message count) and the
/// error code's value (-1 for none), plus the error's category name.
struct DelegateCall {
  std::string callback;
  std::optional<std::string> value;
  int error = -1;
  std::string domain;

  friend bool operator==(const DelegateCall&, const DelegateCall&) = default;
};

/// A delegate that records every callback, in order; waitable from another thread.
class RecordingDelegate final : public PeltoAPIDelegate {
 public:
  void didRegisterDevice(const std::optional<std::string>& deviceId,
                         const std::optional<std::error_code>& error) override {
    record("didRegisterDevice", deviceId, error);
  }
  void didUnregisterDevice(const std::optional<std::error_code>& error) override {
    record("didUnregisterDevice", std::nullopt, error);
  }
  void didRegisterPush(const std::optional<std::error_code>& error) override {
    record("didRegisterPush", std::nullopt, error);
  }
  void didUnregisterPush(const std::optional<std::error_code>& error) override {
    record("didUnregisterPush", std::nullopt, error);
  }
  void didUpdateDeviceLocation(const std::optional<std::error_code>& error) override {
    record("didUpdateDeviceLocation", std::nullopt, error);
  }
  void didGetInboxMessages(const std::shared_ptr<MessageCollection>& messages,
                           const std::optional<std::error_code>& error) override {
    std::optional<std::string> count;
    if (messages) count = std::to_string(messages->messages.size());
    if (messages) lastMessages = messages;  // published by the record's lock
    record("didGetInboxMessages", count, error);
  }

  std::vector<DelegateCall> calls() const { return calls_.get(); }
  bool waitForCalls(std::size_t count) const {
    return calls_.waitFor([count](const auto& calls) { return calls.size() >= count; });
  }

  std::shared_ptr<MessageCollection> lastMessages;

 private:
  void record(std::string callback, std::optional<std::string> value,
              const std::optional<std::error_code>& error) {
    calls_.update([&](std::vector<DelegateCall>& calls) {
      calls.push_back({std::move(callback), std::move(value), error ? error->value() : -1,
                       error ? error->category().name() : ""});
    });
  }

  Watched<std::vector<DelegateCall>> calls_;
};

/// A call with no error.
inline DelegateCall succeeded(std::string callback,
                              std::optional<std::string> value = std::nullopt) {
  return {std::move(callback), std::move(value), -1, ""};
}
/// A call with a "PeltoPush.PeltoError" error of `code`.
inline DelegateCall failedWith(std::string callback, int code) {
  return {std::move(callback), std::nullopt, code, "PeltoPush.PeltoError"};
}

}  // namespace pelto::test
