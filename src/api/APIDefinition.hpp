// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/HTTPResource.hpp"
#include "model/DeviceType.hpp"
#include "model/Event.hpp"
#include "pelto/MessageCollection.hpp"
#include "model/PeltoCredential.hpp"
#include "pelto/Result.hpp"

namespace pelto {

/// `base` with every entry of `extra` set: added, or replacing the value under the same key.
std::map<std::string, std::string> merged(std::map<std::string, std::string> base,
                                          const std::map<std::string, std::string>& extra);

/// The catalogue of the service's endpoints: one builder per call, each giving a complete
/// resource (path relative to the base address, verb, headers, JSON body, response parser).
class APIDefinition {
 public:
  APIDefinition() = delete;

  static HTTPResource<PeltoCredential> registerDevice(const std::string& appId, const DeviceType& device);
  static HTTPResource<PeltoCredential> updateDevice(const std::string& appId, const std::string& deviceId,
                                                    const DeviceType& device);
  static HTTPResource<NoResult> updateDeviceInfo(const std::string& appId, const std::string& deviceId,
                                                 const DeviceType& device);
  static HTTPResource<NoResult> unregisterDevice(const std::string& appId, const std::string& deviceId);
  static HTTPResource<NoResult> registerPush(const std::string& appId, const std::string& deviceId,
                                             const std::string& pushToken);
  static HTTPResource<NoResult> unregisterPush(const std::string& appId, const std::string& deviceId);
  static HTTPResource<NoResult> trackEvents(const std::string& appId, const std::string& deviceId,
                                            const std::vector<Event>& events);
  static HTTPResource<std::shared_ptr<MessageCollection>> getMessages(const std::string& appId,
                                                                      const std::string& deviceId);

 private:
  using Headers = std::map<std::string, std::string>;
  template <class T>
  using ObjectParser = std::function<std::optional<T>(const nlohmann::json&)>;
  template <class T>
  using ListParser = std::function<std::optional<T>(const std::vector<nlohmann::json>&)>;

  /// A resource with the two JSON headers (merged with `headers`) whose body is `jsonBody`
  /// encoded (no body when encoding gives nothing) and whose parser reads an object first.
  template <class T>
  static HTTPResource<T> commonJsonResource(std::string path, HTTPMethod method, const nlohmann::json& jsonBody,
                                            const Headers& headers, ObjectParser<T> parse);
  /// The same, but the response must be a list of objects; objects for which `keep` gives false
  /// are dropped while the list is read.
  template <class T>
  static HTTPResource<T> commonJsonResources(std::string path, HTTPMethod method, const nlohmann::json& jsonBody,
                                             const Headers& headers, ListParser<T> parse,
                                             std::function<bool(const nlohmann::json&)> keep);
  /// Accepts every object.
  static std::optional<NoResult> noResult(const nlohmann::json& json);
  /// Accepts every body, empty or not, JSON or not.
  static std::optional<NoResult> noResult(const platform::Data& data);
};

}  // namespace pelto
