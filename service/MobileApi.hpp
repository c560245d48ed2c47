// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ServiceState.hpp"

namespace pelto::service {

/// The device-facing endpoints under /mobile_apps, plus /_files for serving pass files.
/// Every request is recorded, then checked against the armed faults, then answered.
class MobileApi {
 public:
  static constexpr const char* BASE_PATH = "/mobile_apps";
  static constexpr const char* FILES_PATH = "/_files/";

  MobileApi(ServiceState& state, std::optional<std::filesystem::path> filesDirectory, bool verbose);

  /// Registers catch-all handlers; install after the admin routes so those match first.
  void install(httplib::Server& server);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void route(const httplib::Request& req, httplib::Response& res);
  void serveFile(const std::string& name, httplib::Response& res);

  ServiceState& state_;
  std::optional<std::filesystem::path> filesDirectory_;
  bool verbose_;
};

/// Answers `status` with a JSON body (never throws on odd text).
void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
void sendError(httplib::Response& res, int status, const std::string& message);

}  // namespace pelto::service
