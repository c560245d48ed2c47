// SPDX-License-Identifier: MIT
#include "ServiceState.hpp"

#include <random>

namespace pelto::service {

using nlohmann::json;

// An empty token, which means expired or unregistered, and an absent push token both appear as
// null, not as empty strings.
json DeviceRecord::toJson() const {
  return json{{"pelto_device_id", id},
              {"app_id", appId},
              {"auth_token", token.empty() ? json(nullptr) : json(token)},
              {"expired_tokens", expiredTokens},
              {"registered", registered},
              {"device", info},
              {"push_token", pushToken ? json(*pushToken) : json(nullptr)},
              {"messages", messages},
              {"token_rotations", tokenRotations},
              {"events_received", eventsReceived}};
}

// Status stays 0 until `MobileApi::handle` fills it in, and a dropped connection is recorded as 0
// too. No fault appears as null.
json RequestRecord::toJson() const {
  return json{{"seq", seq},         {"method", method},
              {"path", path},       {"target", target},
              {"headers", headers}, {"body", body},
              {"status", status},   {"fault", fault.empty() ? json(nullptr) : json(fault)}};
}

json ServiceData::toJson() const {
  json out{{"devices", json::array()},
           {"requests", json::array()},
           {"events", json::array()},
           {"faults", json::array()},
           {"default_messages", defaultMessages}};
  // Devices appear in the map's key order, which sorts them by id, not by registration time.
  for (const auto& [id, device] : devices) out["devices"].push_back(device.toJson());
  for (const auto& request : requests) out["requests"].push_back(request.toJson());
  for (const auto& event : events) {
    out["events"].push_back(json{{"pelto_device_id", event.deviceId},
                                 {"x_event_type", event.eventTypeHeader},
                                 {"event", event.event}});
  }
  for (const auto& fault : faults) out["faults"].push_back(fault.toJson());
  return out;
}

ServiceState::ServiceState(json defaultMessages) {
  data_.defaultMessages = std::move(defaultMessages);
}

// The predicate is checked before waiting, so a stopping service returns false at once. `wait_for`
// gives true only when stopping began, so the negation means the full duration passed.
bool ServiceState::waitUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void ServiceState::stop() {
  {
    // The flag is set under the mutex before notifying, so a waiter cannot check it and then miss
    // the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

bool ServiceState::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::string randomHex(std::size_t bytes) {
  // random_device reads the kernel's entropy pool; identifiers must not repeat across runs.
  thread_local std::random_device device;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    // Only the low 8 bits of each draw are used. Each byte becomes two digits, high nibble first;
    // for example, 0xa7 gives "a7".
    const auto byte = static_cast<unsigned>(device() & 0xffU);
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 0xfU]);
  }
  return out;
}

std::string dumpJson(const json& value, int indent) {
  // Invalid UTF-8 is replaced instead of throwing, and non-ASCII text is written as is, not
  // escaped.
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace pelto::service
