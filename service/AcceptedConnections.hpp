// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <mutex>
#include <set>

namespace pelto::service {

/// Shuts down the reading side (without closing: the descriptors stay the server's) of every
/// connection this process accepted on local TCP port `port`, except those whose peer port is in
/// `busyPeerPorts`. cpp-httplib's workers otherwise wait out the keep-alive time-out on idle
/// connections before they notice the server stopped. A connection with a request in progress
/// must be left alone: cpp-httplib refuses to write an answer on a socket it can no longer read.
void shutDownAcceptedConnections(int port, const std::set<int>& busyPeerPorts = {});

/// The peer ports of the connections whose request is being answered: from the moment the
/// request is routed until its answer has been written.
class BusyConnections {
 public:
  void install(httplib::Server& server);
  std::set<int> peerPorts() const;

 private:
  mutable std::mutex mutex_;
  std::multiset<int> busy_;
};

}  // namespace pelto::service
