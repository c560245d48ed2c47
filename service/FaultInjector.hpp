// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

namespace pelto::service {

/// What a fault does to a matching request.
enum class FaultKind {
  status,    ///< answer `status` with `body` instead of the endpoint
  delay,     ///< wait `delay_ms`, then let the endpoint answer normally
  drop,      ///< close the connection without sending a byte
  truncate,  ///< send headers and half of the announced body, then close
  garbage,   ///< answer `status` with a body that is UTF-8 text but not JSON
  nonUtf8,   ///< answer `status` with a body that is not valid UTF-8
  large,     ///< answer `status` with a JSON body of `size` bytes, made as it is sent
};

/// A misbehaviour armed by the admin interface for the next `remaining` matching requests.
struct Fault {
  std::uint64_t id = 0;
  FaultKind kind = FaultKind::status;
  std::string method;       ///< empty matches every method
  std::string pathPattern;  ///< empty matches every path; otherwise searched in the path
  std::regex path;
  std::int64_t remaining = 1;
  std::int64_t hits = 0;
  int status = 500;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  std::int64_t size = 0;  ///< body bytes of `large`

  bool matches(const std::string& requestMethod, const std::string& requestPath) const;
  nlohmann::json toJson() const;

  /// Builds a fault from its admin JSON; on bad input gives nothing and sets `error`.
  static std::optional<Fault> fromJson(const nlohmann::json& json, std::string& error);
};

const char* faultKindName(FaultKind kind);

/// Writes the fault's answer into `res`. `drop` shuts the request's socket down first, so the
/// answer httplib then tries to write goes nowhere. Not called for `delay`.
void applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res);

/// Shuts down the connection that carried `req` (both directions), without answering.
/// Returns false when the socket could not be found.
bool shutdownConnection(const httplib::Request& req);

}  // namespace pelto::service
