// SPDX-License-Identifier: MIT
// Hostile push payloads, recorded as received and turned into a clickthru by the next activation,
// as the application observer does. Nothing may crash, hang or leak; the clickthru carries the
// payload's client data with its message uid, and the event must both store (and read back) and
// go into a request body, whatever the payload held.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "model/JSONParser.hpp"
#include "platform/KeyedArchiver.hpp"
#include "pelto/platform/Notification.hpp"
#include "pelto/platform/NotificationCenter.hpp"
#include "store/EventCollection.hpp"
#include "tracking/AppObserver.hpp"

namespace {

using nlohmann::json;
using pelto::Event;
using pelto::TrackedEventType;

void require(bool condition) {
  if (!condition) std::abort();
}

class Recorder final : public pelto::EventTracker {
 public:
  using EventTracker::track;
  void track(const std::vector<Event>& batch, Completion) override {
    events.insert(events.end(), batch.begin(), batch.end());
  }
  std::vector<Event> events;
};

// Levels of containers, the value itself counted; bounded by the reader's nesting limit.
std::size_t depthOf(const json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& member : value) deepest = std::max(deepest, depthOf(member));
    return deepest + 1;
  }
  return 0;
}

// The store keeps no nulls, neither members nor elements.
json withoutNulls(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : value.items()) {
      if (!member.is_null()) out[key] = withoutNulls(member);
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) {
      if (!element.is_null()) out.push_back(withoutNulls(element));
    }
    return out;
  }
  return value;
}

// What the clickthru should carry, read from the payload without the observer's code.
json expectedProperties(const json& payload) {
  json properties = json::object();
  if (!payload.is_object()) return properties;
  if (const auto data = payload.find("client_app_data"); data != payload.end() && data->is_object()) {
    properties = *data;
  }
  if (const auto uid = payload.find("message_uid"); uid != payload.end() && uid->is_string()) {
    properties["message_uid"] = *uid;
  }
  return properties;
}

void storesAndReadsBack(const Event& event) {
  const auto bytes = pelto::platform::KeyedArchiver::archive(
      pelto::platform::Value(pelto::EventCollection({event}).attributes()));
  require(bytes.has_value());
  auto value = pelto::platform::KeyedArchiver::unarchive(*bytes);
  require(value && value->isDictionary());
  const auto back = pelto::EventCollection::fromAttributes(std::move(*value->dictionaryIf()));
  require(back && back->events.size() == 1 && back->events[0] == event);
  require(back->events[0].properties() == withoutNulls(event.properties()));
}

void goesIntoARequestBody(const Event& event) {
  const auto body = pelto::JSONParser::encode(json{{"events", json::array({event.encodeJSON()})}});
  require(body.has_value());
  const auto sent = pelto::JSONParser::decode(*body);
  require(sent && (*sent)["events"][0]["attributes"] == event.properties());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto payload = pelto::JSONParser::parseDocument(
      std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (!payload) return 0;

  pelto::platform::NotificationCenter center;
  auto recorder = std::make_shared<Recorder>();
  pelto::AppObserver observer({TrackedEventType::launch, TrackedEventType::clickthru}, 1.0, center);
  observer.setEventTracker(recorder);
  observer.setLastNotification(pelto::AppObserver::PushRecord{*payload, pelto::platform::currentDate()});
  center.post(pelto::platform::applicationDidBecomeActiveNotification);

  require(recorder->events.size() == 2);
  const Event& clickthru = recorder->events[1];
  require(clickthru.eventType() == TrackedEventType::clickthru);
  const auto& properties = clickthru.properties();
  require(properties.is_object());
  const json expected = expectedProperties(*payload);
  if (depthOf(expected) < 64) require(properties == expected);  // deeper content may be cut
  if (expected.contains("message_uid")) require(properties["message_uid"] == expected["message_uid"]);
  for (const auto& [key, member] : properties.items()) require(expected.contains(key));
  storesAndReadsBack(clickthru);
  goesIntoARequestBody(clickthru);

  center.post(pelto::platform::applicationDidBecomeActiveNotification);  // the payload was used up
  require(recorder->events.size() == 3 && recorder->events[2].eventType() == TrackedEventType::launch);
  return 0;
}
