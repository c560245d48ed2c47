// SPDX-License-Identifier: MIT
#include "AdminApi.hpp"

#include <string>

#include "MobileApi.hpp"

namespace pelto::service {

using nlohmann::json;

namespace {

/// The body as JSON; an empty body reads as `fallback`. Nothing when it is not JSON.
std::optional<json> bodyJson(const httplib::Request& req, json fallback = json::object()) {
  // An empty body stands for `fallback`, which is an empty object by default and an empty array
  // when called from messageList, so an empty PUT of messages empties the inbox.
  if (req.body.empty()) return fallback;
  // With exceptions off, malformed text comes back as a discarded value instead of throwing, and
  // that becomes "no value" so callers can answer 400.
  auto parsed = json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

/// Seeded messages are stored as given, so a test can also serve malformed entries.
std::optional<json> messageList(const httplib::Request& req) {
  auto body = bodyJson(req, json::array());
  if (!body) return std::nullopt;
  // Unwraps the {"messages": [...]} form; an object without "messages" stays an object and fails
  // the array check below.
  if (body->is_object() && body->contains("messages")) body = (*body)["messages"];
  if (!body->is_array()) return std::nullopt;
  return body;
}

// POST calls this with `append` true and adds to the device's inbox; PUT passes false and replaces
// it. The body is checked before the lock, so a bad body gets 400 even for an unknown device; an
// unknown device gets 404; otherwise the reply is the whole inbox after the change.
void seedMessages(ServiceState& state, const httplib::Request& req, httplib::Response& res,
                  bool append) {
  const auto messages = messageList(req);
  if (!messages) {
    sendError(res, 400, "body must be a JSON list of messages (or {\"messages\": [...]})");
    return;
  }
  // The first capture of the route's ([^/]+) group, so the id never holds a slash.
  const std::string deviceId = req.matches[1];
  const auto reply = state.withLock([&](ServiceData& data) -> std::optional<json> {
    const auto found = data.devices.find(deviceId);
    if (found == data.devices.end()) return std::nullopt;
    json& inbox = found->second.messages;
    if (!append) inbox = json::array();
    for (const auto& message : *messages) inbox.push_back(message);
    // Returns a copy of the inbox taken under the lock, so the reply shows exactly the state this
    // request left.
    return inbox;
  });
  if (!reply) {
    sendError(res, 404, "unknown device");
    return;
  }
  sendJson(res, 200, json{{"messages", *reply}});
}

// A missing or unparsable "since" gives 0. std::stoull reads a leading number and ignores what
// follows, so "12abc" gives 12.
std::uint64_t sinceParameter(const httplib::Request& req) {
  if (!req.has_param("since")) return 0;
  try {
    return std::stoull(req.get_param_value("since"));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

AdminApi::AdminApi(ServiceState& state) : state_(state) {}

void AdminApi::install(httplib::Server& server) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;

  // Answers without taking the state lock.
  server.Get("/_admin/health", [](Req, Res res) { sendJson(res, 200, json{{"ok", true}}); });

  server.Get("/_admin/state", [this](Req, Res res) {
    // The whole state is serialised under the lock, so the snapshot is consistent.
    sendJson(res, 200, state_.withLock([](ServiceData& data) { return data.toJson(); }));
  });

  server.Get("/_admin/devices", [this](Req, Res res) {
    sendJson(res, 200, state_.withLock([](ServiceData& data) {
      json devices = json::array();
      for (const auto& [id, device] : data.devices) devices.push_back(device.toJson());
      return devices;
    }));
  });

  server.Get("/_admin/devices/([^/]+)", [this](Req req, Res res) {
    const std::string deviceId = req.matches[1];
    const auto device = state_.withLock([&](ServiceData& data) -> std::optional<json> {
      const auto found = data.devices.find(deviceId);
      if (found == data.devices.end()) return std::nullopt;
      return found->second.toJson();
    });
    if (device) {
      sendJson(res, 200, *device);
    } else {
      sendError(res, 404, "unknown device");
    }
  });

  server.Post("/_admin/devices/([^/]+)/messages",
              [this](Req req, Res res) { seedMessages(state_, req, res, true); });
  server.Put("/_admin/devices/([^/]+)/messages",
             [this](Req req, Res res) { seedMessages(state_, req, res, false); });

  server.Post("/_admin/devices/([^/]+)/expire_token", [this](Req req, Res res) {
    const auto body = bodyJson(req);
    // An empty body reads as {}, so revoke defaults to false; a "revoke" that is present but not a
    // boolean is refused with 400.
    if (!body || !body->is_object() ||
        (body->contains("revoke") && !(*body)["revoke"].is_boolean())) {
      sendError(res, 400, "body must be empty or {\"revoke\": true|false}");
      return;
    }
    const bool revoke = body->value("revoke", false);
    const std::string deviceId = req.matches[1];
    const auto device = state_.withLock([&](ServiceData& data) -> std::optional<json> {
      const auto found = data.devices.find(deviceId);
      if (found == data.devices.end()) return std::nullopt;
      DeviceRecord& record = found->second;
      // With revoke, the expired list is emptied and the current token is dropped without being
      // kept. Otherwise a non-empty current token moves to expiredTokens. Either way the device
      // ends with an empty token.
      if (revoke) {
        record.expiredTokens.clear();
      } else if (!record.token.empty()) {
        record.expiredTokens.push_back(record.token);
      }
      record.token.clear();
      return record.toJson();
    });
    if (device) {
      sendJson(res, 200, *device);
    } else {
      sendError(res, 404, "unknown device");
    }
  });

  server.Get("/_admin/requests", [this](Req req, Res res) {
    const auto since = sinceParameter(req);
    sendJson(res, 200, state_.withLock([&](ServiceData& data) {
      json requests = json::array();
      for (const auto& request : data.requests) {
        // Strictly greater, so since=5 returns the records from seq 6 on, and the default 0
        // returns every record whose seq is above 0.
        if (request.seq > since) requests.push_back(request.toJson());
      }
      return requests;
    }));
  });
  server.Delete("/_admin/requests", [this](Req, Res res) {
    state_.withLock([](ServiceData& data) { data.requests.clear(); });
    sendJson(res, 200, json::object());
  });

  server.Get("/_admin/events", [this](Req, Res res) {
    // Builds the full state JSON under the lock just to pick its "events" member; "/_admin/faults"
    // below does the same.
    sendJson(res, 200, state_.withLock([](ServiceData& data) { return data.toJson()["events"]; }));
  });

  server.Get("/_admin/faults", [this](Req, Res res) {
    sendJson(res, 200, state_.withLock([](ServiceData& data) { return data.toJson()["faults"]; }));
  });
  server.Post("/_admin/faults", [this](Req req, Res res) {
    const auto body = bodyJson(req);
    // Preset for the case where the body is not JSON; Fault::fromJson overwrites it with its own
    // message when it rejects a parsed body.
    std::string problem = "body is not JSON";
    auto fault = body ? Fault::fromJson(*body, problem) : std::nullopt;
    if (!fault) {
      sendError(res, 400, problem);
      return;
    }
    sendJson(res, 201, state_.withLock([&](ServiceData& data) {
      // The id is drawn from nextFaultId under the lock, so faults posted at the same time get
      // distinct ids; the reply is 201 with the stored fault.
      fault->id = data.nextFaultId++;
      data.faults.push_back(*fault);
      return fault->toJson();
    }));
  });
  server.Delete("/_admin/faults", [this](Req, Res res) {
    state_.withLock([](ServiceData& data) { data.faults.clear(); });
    sendJson(res, 200, json::object());
  });

  server.Put("/_admin/default_messages", [this](Req req, Res res) {
    const auto messages = messageList(req);
    if (!messages) {
      sendError(res, 400, "body must be a JSON list of messages (or {\"messages\": [...]})");
      return;
    }
    // Only replaces the stored default list; no device inbox is touched here.
    state_.withLock([&](ServiceData& data) { data.defaultMessages = *messages; });
    sendJson(res, 200, json{{"messages", *messages}});
  });

  server.Post("/_admin/reset", [this](Req, Res res) {
    state_.withLock([](ServiceData& data) {
      // Reset returns every member to its default-constructed value except defaultMessages, which
      // is moved out and put back.
      auto defaults = std::move(data.defaultMessages);
      data = ServiceData{};
      data.defaultMessages = std::move(defaults);
    });
    sendJson(res, 200, json::object());
  });
}

}  // namespace pelto::service
