// SPDX-License-Identifier: MIT
#include "MobileApi.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>

namespace pelto::service {

using nlohmann::json;

namespace {

// The trailing space belongs to the scheme, so "MobileAppToken" with no space and token never
// matches, and the scheme's length is the offset where the token begins.
constexpr const char* TOKEN_SCHEME = "MobileAppToken ";

// An answer built inside the lock and sent afterwards by `route`; the defaults, 200 with an empty
// object, are what endpoints without a payload return.
struct Reply {
  int status = 200;
  json body = json::object();
};

Reply error(int status, std::string message) {
  return Reply{status, json{{"error", std::move(message)}}};
}

// Registration answers with 201 and token rotation with 200; both return the device id under
// device.pelto_device_id and the current token as auth_token.
Reply credential(const DeviceRecord& device, int status) {
  return Reply{status,
               json{{"device", {{"pelto_device_id", device.id}}}, {"auth_token", device.token}}};
}

// With position 0 this never throws; a text shorter than the prefix compares unequal, so it gives
// false.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

/// The token of "Authorization: MobileAppToken <token>", or nothing when absent or malformed.
std::optional<std::string> presentedToken(const httplib::Request& req) {
  // For example, "MobileAppToken abc" gives "abc", while "MobileAppToken " with nothing after it,
  // or "Bearer abc", gives nothing.
  if (!req.has_header("Authorization")) return std::nullopt;
  const auto value = req.get_header_value("Authorization");
  if (!startsWith(value, TOKEN_SCHEME) ||
      value.size() == std::char_traits<char>::length(TOKEN_SCHEME)) {
    return std::nullopt;
  }
  return value.substr(std::char_traits<char>::length(TOKEN_SCHEME));
}

/// The body as a JSON object; nothing when it is not JSON or not an object.
std::optional<json> bodyObject(const httplib::Request& req) {
  // With exceptions off, malformed or empty input yields a discarded value instead of throwing, so
  // a bad body ends as nothing rather than an error.
  auto parsed = json::parse(req.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

bool isStringOrNull(const json& value) { return value.is_string() || value.is_null(); }

/// Checks the device description sent at registration, re-authentication and update: all ten
/// members present, strings where the library sends strings, null only where it may be absent.
std::vector<std::string> deviceProblems(const std::optional<json>& body) {
  // The first two checks each return a single problem, so the member checks below never index a
  // missing or non-object device.
  if (!body) return {"body is not a JSON object"};
  if (!body->contains("device") || !(*body)["device"].is_object()) {
    return {"member \"device\" must be an object"};
  }
  const json& device = (*body)["device"];
  std::vector<std::string> problems;
  for (const char* key : {"os", "os_version", "sdk_version", "app_version", "hardware_make",
                          "hardware_model", "locale", "timezone"}) {
    // Each missing or mistyped key adds its own problem, so one reply lists every fault in the
    // description at once.
    if (!device.contains(key) || !device[key].is_string()) {
      problems.push_back(std::string("device.") + key + " must be a string");
    }
  }
  if (!device.contains("advertising_id") || !isStringOrNull(device["advertising_id"])) {
    problems.emplace_back("device.advertising_id must be a string or null");
  }
  // A null location is accepted, but an absent one is not. An object needs both latitude and
  // longitude as numbers.
  if (!device.contains("location")) {
    problems.emplace_back("device.location must be present (an object or null)");
  } else if (!device["location"].is_null()) {
    const json& location = device["location"];
    if (!location.is_object() || !location.contains("latitude") ||
        !location["latitude"].is_number() || !location.contains("longitude") ||
        !location["longitude"].is_number()) {
      problems.emplace_back("device.location must hold numbers latitude and longitude");
    }
  }
  return problems;
}

// Gives 400 when the body is not a JSON object at all, and 422 when it is an object that fails the
// checks. The list of problems is attached under "problems".
Reply invalidBody(const std::optional<json>& body, std::vector<std::string> problems) {
  Reply reply =
      error(body ? 422 : 400, body ? "invalid request body" : "body is not a JSON object");
  reply.body["problems"] = std::move(problems);
  return reply;
}

/// Finds the device named in the path and checks the presented token against it. Re-authentication
/// passes `acceptExpired`, because it is sent with the token the service just refused.
DeviceRecord* authorize(ServiceData& data, const std::string& appId, const std::string& deviceId,
                        const std::optional<std::string>& token, bool acceptExpired,
                        Reply& failure) {
  // The order of checks sets the answer: an unknown device or one of another app gives 404 before
  // any token is examined, then a missing token or an unregistered device gives 401. The pointer
  // is used only inside the caller's same `withLock` call.
  const auto found = data.devices.find(deviceId);
  if (found == data.devices.end() || found->second.appId != appId) {
    failure = error(404, "unknown device");
    return nullptr;
  }
  DeviceRecord& device = found->second;
  if (!token) {
    failure = error(401, "missing or malformed Authorization header");
    return nullptr;
  }
  if (!device.registered) {
    failure = error(401, "device is unregistered");
    return nullptr;
  }
  // The non-empty test keeps a cleared token from ever matching.
  if (!device.token.empty() && *token == device.token) return &device;
  // An expired token passes only when `acceptExpired` is set. Otherwise the 401 message tells an
  // expired token apart from an unknown one.
  const bool expired = std::find(device.expiredTokens.begin(), device.expiredTokens.end(),
                                 *token) != device.expiredTokens.end();
  if (expired && acceptExpired) return &device;
  failure = error(401, expired ? "token expired" : "invalid token");
  return nullptr;
}

// Checks an event upload against the X-Event-Type header. For example, an empty list with
// X-Event-Type "screen" gives one problem, while an empty list with "event" passes.
std::vector<std::string> eventProblems(const std::optional<json>& body,
                                       const std::string& eventType) {
  if (!body) return {"body is not a JSON object"};
  if (!body->contains("events") || !(*body)["events"].is_array()) {
    return {"member \"events\" must be a list"};
  }
  const json& events = (*body)["events"];
  std::vector<std::string> problems;
  if (events.empty() && eventType != "event") {
    problems.push_back("an empty list must be sent with X-Event-Type \"event\", not \"" +
                       eventType + "\"");
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& event = events[i];
    const std::string where = "events[" + std::to_string(i) + "]";
    // A non-object element is reported once and skipped, so no member checks index into it.
    if (!event.is_object()) {
      problems.push_back(where + " must be an object");
      continue;
    }
    for (const char* key : {"uuid", "type", "timestamp"}) {
      if (!event.contains(key) || !event[key].is_string()) {
        problems.push_back(where + "." + key + " must be a string");
      }
    }
    if (!event.contains("attributes") || !event["attributes"].is_object()) {
      problems.push_back(where + ".attributes must be an object");
    }
    // Only a string type is compared with the header, so a missing type gives one problem, not
    // two.
    if (event.contains("type") && event["type"].is_string() && event["type"] != eventType) {
      problems.push_back(where + ".type \"" + event["type"].get<std::string>() +
                         "\" differs from X-Event-Type \"" + eventType + "\"");
    }
  }
  return problems;
}

// Repeated header names are joined into one value; two Accept headers "a" and "b" become "a, b".
json recordedHeaders(const httplib::Headers& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) {
    // httplib adds the socket's addresses as pseudo-headers; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    if (out.contains(name)) {
      out[name] = out[name].get<std::string>() + ", " + value;
    } else {
      out[name] = value;
    }
  }
  return out;
}

// Each segment is [^/]+, so app and device ids cannot contain a slash, and a trailing slash
// matches none of the three patterns.
const std::regex DEVICES_PATH(R"(^/mobile_apps/([^/]+)/devices$)");
const std::regex DEVICE_PATH(R"(^/mobile_apps/([^/]+)/devices/([^/]+)$)");
const std::regex DEVICE_SUB_PATH(
    R"(^/mobile_apps/([^/]+)/devices/([^/]+)/(push_registration|events|messages)$)");

}  // namespace

// It goes through `dumpJson`, so invalid UTF-8 copied from a request is replaced rather than
// thrown on.
void sendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dumpJson(body), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, json{{"error", message}});
}

MobileApi::MobileApi(ServiceState& state, std::optional<std::filesystem::path> filesDirectory,
                     bool verbose)
    : state_(state), filesDirectory_(std::move(filesDirectory)), verbose_(verbose) {}

// All six methods go to `handle` for any path, so routing and 405 answers are decided in `route`
// instead of by the server.
void MobileApi::install(httplib::Server& server) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server.Get("/.*", handler);
  server.Post("/.*", handler);
  server.Put("/.*", handler);
  server.Patch("/.*", handler);
  server.Delete("/.*", handler);
  server.Options("/.*", handler);
}

void MobileApi::handle(const httplib::Request& req, httplib::Response& res) {
  // An /_admin path reaching this handler matched no admin route; it is answered here, before it
  // is recorded or checked against faults.
  if (startsWith(req.path, "/_admin")) {
    sendError(res, 404, "no such admin endpoint");
    return;
  }
  // Not a structured binding: lambdas below use both, which older compilers cannot capture.
  const auto recorded = state_.withLock([&](ServiceData& data) {
    RequestRecord record;
    record.seq = data.nextRequestSeq++;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    record.headers = recordedHeaders(req.headers);
    record.body = req.body;
    std::optional<Fault> armed;
    for (auto& candidate : data.faults) {
      if (!candidate.matches(req.method, req.path)) continue;
      --candidate.remaining;
      ++candidate.hits;
      armed = candidate;
      record.fault = faultKindName(candidate.kind);
      break;
    }
    data.requests.push_back(std::move(record));
    // The log stays at MAX_REQUEST_LOG entries by dropping the oldest.
    if (data.requests.size() > ServiceState::MAX_REQUEST_LOG) data.requests.pop_front();
    return std::make_pair(data.nextRequestSeq - 1, std::move(armed));
  });
  const auto seq = recorded.first;
  const auto& fault = recorded.second;

  // Any armed fault with a positive delay waits first, outside the lock, and answers 503 if the
  // service stops meanwhile. After the wait, a delay fault falls through to normal routing, and
  // any other kind is applied instead. For example, a 200 ms delay fault waits, then routes
  // normally.
  if (fault && fault->delay.count() > 0 && !state_.waitUnlessStopping(fault->delay)) {
    sendError(res, 503, "service is stopping");
  } else if (fault && fault->kind != FaultKind::delay) {
    applyFault(*fault, req, res);
  } else {
    route(req, res);
  }

  // The status is written afterwards, searched by sequence number from the newest end, because
  // other requests may have appended or evicted entries. An already evicted record is simply not
  // found. A dropped connection is logged as status 0, since no answer reached the client.
  state_.withLock([&](ServiceData& data) {
    for (auto it = data.requests.rbegin(); it != data.requests.rend(); ++it) {
      if (it->seq == seq) {
        it->status = fault && fault->kind == FaultKind::drop ? 0 : res.status;
        break;
      }
    }
  });
  if (verbose_) {
    std::fprintf(stderr, "pelto-service: %s %s -> %d%s%s\n", req.method.c_str(), req.path.c_str(),
                 res.status, fault ? " fault " : "", fault ? faultKindName(fault->kind) : "");
  }
}

void MobileApi::route(const httplib::Request& req, httplib::Response& res) {
  const std::string& method = req.method;
  // Files are checked first, and only GET and HEAD are allowed; the name is whatever follows
  // "/_files/".
  if (startsWith(req.path, FILES_PATH)) {
    if (method != "GET" && method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      sendError(res, 405, "method not allowed");
      return;
    }
    serveFile(req.path.substr(std::char_traits<char>::length(FILES_PATH)), res);
    return;
  }

  std::smatch match;
  const auto token = presentedToken(req);
  Reply reply;

  // Registration validates the body before taking the lock. The new id is 16 random bytes, or 32
  // hex digits, redrawn until unused. The token is 24 bytes, or 48 hex digits. Default messages
  // are copied into the new device's inbox.
  if (std::regex_match(req.path, match, DEVICES_PATH)) {
    if (method != "POST") {
      res.set_header("Allow", "POST");
      sendError(res, 405, "method not allowed");
      return;
    }
    const std::string appId = match[1];
    const auto body = bodyObject(req);
    auto problems = deviceProblems(body);
    if (!problems.empty()) {
      reply = invalidBody(body, std::move(problems));
    } else {
      reply = state_.withLock([&](ServiceData& data) {
        DeviceRecord device;
        do {
          device.id = randomHex(16);
        } while (data.devices.count(device.id) != 0);
        device.appId = appId;
        device.token = randomHex(24);
        device.info = (*body)["device"];
        device.messages = data.defaultMessages;
        // The reference into the map is what `credential` reads, because `device` has been moved
        // from.
        auto& stored = data.devices[device.id] = std::move(device);
        return credential(stored, 201);
      });
    }
  } else if (std::regex_match(req.path, match, DEVICE_PATH)) {
    const std::string appId = match[1];
    const std::string deviceId = match[2];
    if (method != "PUT" && method != "PATCH" && method != "DELETE") {
      res.set_header("Allow", "PUT, PATCH, DELETE");
      sendError(res, 405, "method not allowed");
      return;
    }
    const auto body = bodyObject(req);
    reply = state_.withLock([&](ServiceData& data) {
      Reply failure;
      DeviceRecord* device = authorize(data, appId, deviceId, token, method == "PUT", failure);
      if (!device) return failure;
      // The record stays in the map, so later requests get "device is unregistered" instead of
      // 404.
      if (method == "DELETE") {
        device->registered = false;
        device->token.clear();
        device->expiredTokens.clear();
        return Reply{};
      }
      auto problems = deviceProblems(body);
      if (!problems.empty()) return invalidBody(body, std::move(problems));
      device->info = (*body)["device"];
      if (method == "PATCH") return Reply{};
      // Rotation revokes every earlier token of the device, expired ones included.
      device->token = randomHex(24);
      device->expiredTokens.clear();
      // Counted so the admin view can show how often the device re-authenticated.
      ++device->tokenRotations;
      return credential(*device, 200);
    });
  } else if (std::regex_match(req.path, match, DEVICE_SUB_PATH)) {
    const std::string appId = match[1];
    const std::string deviceId = match[2];
    const std::string resource = match[3];
    // HEAD is accepted for messages, although the Allow header lists only GET.
    const char* allowed = resource == "push_registration" ? "POST, DELETE"
                          : resource == "events"          ? "POST"
                                                          : "GET";
    const bool methodOk = resource == "push_registration" ? method == "POST" || method == "DELETE"
                          : resource == "events"          ? method == "POST"
                                                          : method == "GET" || method == "HEAD";
    if (!methodOk) {
      res.set_header("Allow", allowed);
      sendError(res, 405, "method not allowed");
      return;
    }
    const auto body = bodyObject(req);
    // Presence is read separately, because the value alone cannot tell a missing header from an
    // empty one.
    const std::string eventType = req.get_header_value("X-Event-Type");
    const bool hasEventType = req.has_header("X-Event-Type");
    reply = state_.withLock([&](ServiceData& data) {
      Reply failure;
      DeviceRecord* device = authorize(data, appId, deviceId, token, false, failure);
      if (!device) return failure;
      if (resource == "messages") return Reply{200, device->messages};
      if (resource == "push_registration") {
        if (method == "DELETE") {
          device->pushToken.reset();
          return Reply{};
        }
        // Every step is checked before the nested access, so a missing device or push_token gives
        // 400 or 422, not an exception.
        if (!body || !body->contains("device") || !(*body)["device"].is_object() ||
            !(*body)["device"].contains("push_token") ||
            !(*body)["device"]["push_token"].is_string()) {
          return invalidBody(body, {"device.push_token must be a string"});
        }
        device->pushToken = (*body)["device"]["push_token"].get<std::string>();
        return Reply{};
      }
      // A missing header is rejected before the body is examined.
      if (!hasEventType) return error(400, "missing X-Event-Type header");
      auto problems = eventProblems(body, eventType);
      if (!problems.empty()) return invalidBody(body, std::move(problems));
      const json& events = (*body)["events"];
      // Each event is stored with the device id and the header value. The log is trimmed from the
      // front to MAX_EVENT_LOG; at 100000 entries, 3 new events erase the 3 oldest.
      // `eventsReceived` still counts trimmed events.
      for (const auto& event : events) {
        data.events.push_back(EventRecord{device->id, eventType, event});
      }
      if (data.events.size() > ServiceState::MAX_EVENT_LOG) {
        data.events.erase(
            data.events.begin(),
            data.events.begin() +
                static_cast<std::ptrdiff_t>(data.events.size() - ServiceState::MAX_EVENT_LOG));
      }
      device->eventsReceived += events.size();
      return Reply{200, json{{"accepted", events.size()}}};
    });
  } else {
    reply = error(404, "no such endpoint");
  }
  // Every 401 names the expected scheme in WWW-Authenticate.
  if (reply.status == 401) res.set_header("WWW-Authenticate", "MobileAppToken");
  sendJson(res, reply.status, reply.body);
}

void MobileApi::serveFile(const std::string& name, httplib::Response& res) {
  // Only plain names inside the files directory: no separators, no parent references.
  if (!filesDirectory_ || name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == "..") {
    sendError(res, 404, "no such file");
    return;
  }
  const auto path = *filesDirectory_ / name;
  std::error_code ec;
  std::ifstream file;
  // The error_code overload keeps filesystem errors from throwing. A directory or missing path
  // leaves the file unopened and yields 404.
  if (std::filesystem::is_regular_file(path, ec)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    sendError(res, 404, "no such file");
    return;
  }
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Files ending in .pkpass get the pass media type; any other file is sent as opaque bytes.
  const bool pass = std::filesystem::path(name).extension() == ".pkpass";
  res.status = 200;
  res.set_content(std::move(content),
                  pass ? "application/vnd.apple.pkpass" : "application/octet-stream");
}

}  // namespace pelto::service
