// SPDX-License-Identifier: MIT
#include "AcceptedConnections.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace pelto::service {

void shutDownAcceptedConnections(int port, const std::set<int>& busyPeerPorts) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
    // The listening socket has no peer; only accepted connections do.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (busyPeerPorts.count(ntohs(peer.sin_port)) != 0) continue;
    // Reading side only: an idle keep-alive wait sees the end at once, while an answer being
    // written (a held request answered 503 on stop) still goes out whole.
    ::shutdown(fd, SHUT_RD);
  }
}

void BusyConnections::install(httplib::Server& server) {
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    busy_.insert(request.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The logger runs once the answer has been written.
  server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(mutex_);
    if (auto it = busy_.find(request.remote_port); it != busy_.end()) busy_.erase(it);
  });
}

std::set<int> BusyConnections::peerPorts() const {
  std::lock_guard lock(mutex_);
  return {busy_.begin(), busy_.end()};
}

}  // namespace pelto::service
