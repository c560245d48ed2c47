// SPDX-License-Identifier: MIT
#include "support/LoopbackServer.hpp"

#include "AcceptedConnections.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace pelto::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

}  // namespace

LoopbackServer::LoopbackServer(const Routes& routes, std::size_t workerThreads)
    : LoopbackServer(std::make_unique<httplib::Server>(), routes, workerThreads) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, const Routes& routes,
                               std::size_t workerThreads)
    : server_(std::move(server)), tls_(dynamic_cast<httplib::SSLServer*>(server_.get())) {
  if (!server_->is_valid()) throw std::runtime_error("LoopbackServer: the server cannot serve (TLS set-up?)");
  // Without TCP_NODELAY every keep-alive request stalls on Nagle against delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(2);
  server_->new_task_queue = [workerThreads] { return new httplib::ThreadPool(workerThreads); };
  if (routes) routes(*server_);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });

  // stop() is a no-op until the accept loop runs, so do not hand the server out before then.
  auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > limit) {
      std::abort();  // the accept loop never started; nothing sane is left to do in a fixture
    }
    std::this_thread::yield();
  }
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  // Clients in this process keep their connections open; end the workers' keep-alive waits.
  service::shutDownAcceptedConnections(port_);
  thread_.join();
}

std::string LoopbackServer::baseURL() const {
  return (tls_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

long LoopbackServer::tlsHandshakes() const { return tls_ != nullptr ? SSL_CTX_sess_accept(tls_->ssl_context()) : 0; }

platform::URL LoopbackServer::url(std::string_view path) const {
  return *platform::URL::parse(baseURL() + std::string(path));
}

int LoopbackServer::closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Bound but never listening: connecting is refused while we still hold it, so the port
  // cannot be picked up by someone else during the test; it stays reserved until exit.
  return port;
}

}  // namespace pelto::test
