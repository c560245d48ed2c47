#pragma once

namespace pelto::service {

/// Shuts down the reading side (without closing: the descriptors stay the server's) of every
/// connection this process accepted on local TCP port `port`. cpp-httplib's workers otherwise
/// wait out the keep-alive time-out on idle connections before they notice the server stopped.
void shutDownAcceptedConnections(int port);

}  // namespace pelto::service
