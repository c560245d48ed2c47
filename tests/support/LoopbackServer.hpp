// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "pelto/platform/URL.hpp"

namespace pelto::test {

/// An HTTP server on 127.0.0.1 at a port the kernel picks, serving from its own thread for the
/// life of the object. Routes are registered by `routes` before the server starts listening
/// (cpp-httplib's handler tables are not safe to change while serving). The constructor returns
/// once the server accepts connections; the destructor stops it and joins its thread, so
/// handlers that block must be released by the test before the server goes out of scope.
class LoopbackServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  explicit LoopbackServer(const Routes& routes, std::size_t workerThreads = 16);
  /// The same over a server made by the test: an `httplib::SSLServer` serves https.
  LoopbackServer(std::unique_ptr<httplib::Server> server, const Routes& routes, std::size_t workerThreads = 16);
  ~LoopbackServer();

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const noexcept { return port_; }
  /// "http://127.0.0.1:<port>" ("https://..." over TLS)
  std::string baseURL() const;
  /// TLS handshakes the server has started so far (0 for plain http): one per connection that
  /// was not reused.
  long tlsHandshakes() const;
  /// The base URL followed by `path` (which starts with "/").
  platform::URL url(std::string_view path) const;

  /// Stops accepting and joins the server thread; called by the destructor, safe to repeat.
  void stop();

  /// A loopback port that refuses connections: bound by this process and never listened on, so
  /// nobody else can take it while the process runs.
  static int closedPort();

 private:
  std::unique_ptr<httplib::Server> server_;
  httplib::SSLServer* tls_ = nullptr;  // server_ when it serves TLS
  std::thread thread_;
  int port_ = -1;
};

}  // namespace pelto::test
