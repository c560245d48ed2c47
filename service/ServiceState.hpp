// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FaultInjector.hpp"

namespace pelto::service {

/// One device as the service knows it.
struct DeviceRecord {
  std::string id;
  std::string appId;
  /// Empty while the token is expired or the device is unregistered.
  std::string token;
  /// Tokens expired by the admin interface; only re-authentication (PUT) still accepts them.
  std::vector<std::string> expiredTokens;
  bool registered = true;
  nlohmann::json info = nlohmann::json::object();
  std::optional<std::string> pushToken;
  nlohmann::json messages = nlohmann::json::array();
  std::uint64_t tokenRotations = 0;
  std::uint64_t eventsReceived = 0;

  nlohmann::json toJson() const;
};

/// One request as it reached the service (admin requests are not recorded).
struct RequestRecord {
  std::uint64_t seq = 0;
  std::string method;
  std::string path;
  std::string target;
  nlohmann::json headers = nlohmann::json::object();
  std::string body;
  int status = 0;
  std::string fault;

  nlohmann::json toJson() const;
};

struct EventRecord {
  std::string deviceId;
  std::string eventTypeHeader;
  nlohmann::json event;
};

/// Everything the service keeps, guarded by the one mutex of `ServiceState`.
struct ServiceData {
  std::map<std::string, DeviceRecord> devices;
  std::deque<RequestRecord> requests;
  std::uint64_t nextRequestSeq = 1;
  std::vector<EventRecord> events;
  std::vector<Fault> faults;
  std::uint64_t nextFaultId = 1;
  /// Copied into the inbox of every device registered afterwards.
  nlohmann::json defaultMessages = nlohmann::json::array();

  nlohmann::json toJson() const;
};

/// Thread-safe owner of the service's state. Handlers run on the HTTP server's worker threads;
/// every read and write goes through `withLock`, so one request's check-and-update is atomic.
class ServiceState {
 public:
  /// Oldest entries are dropped beyond this, so a long-running service has bounded memory.
  static constexpr std::size_t MAX_REQUEST_LOG = 10000;
  static constexpr std::size_t MAX_EVENT_LOG = 100000;

  explicit ServiceState(nlohmann::json defaultMessages = nlohmann::json::array());

  template <class F>
  decltype(auto) withLock(F&& f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

  /// Waits up to `duration`; returns false at once when the service is stopping.
  bool waitUnlessStopping(std::chrono::milliseconds duration);
  void stop();
  bool stopping() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  ServiceData data_;
};

/// A fresh random identifier of `bytes` random bytes in lower-case hexadecimal.
std::string randomHex(std::size_t bytes);

/// Serialises without throwing: invalid UTF-8 in recorded bodies is replaced, never fatal.
std::string dumpJson(const nlohmann::json& json, int indent = -1);

}  // namespace pelto::service
