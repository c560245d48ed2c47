// SPDX-License-Identifier: MIT
#pragma once

namespace pelto::platform {

/// Tells whether the process has begun to exit (`exit` was called or `main` returned).
///
/// From that moment static objects are being destroyed while the library's own threads may still
/// be running, so the stores accept no more writes: what was written before is whole, and nothing
/// is written from a half torn-down process. The watch starts with the first store that is opened
/// (normally during `configure`): the later it is armed, the earlier in the exit sequence it fires,
/// ahead of the destructors of every static object built before it (a host's globals included).
class ProcessExit {
 public:
  /// Starts watching; cheap and idempotent.
  static void watch() noexcept;
  static bool hasBegun() noexcept;

  /// Initialises OpenSSL without its exit handler, which would free OpenSSL's state while a
  /// library thread (the I/O thread in a TLS exchange, a pass check) may still use it. Call
  /// before anything else of the library initialises OpenSSL; cheap after the first call. No
  /// effect when the host initialised OpenSSL first.
  static void keepOpenSSLUntilExit() noexcept;

  ProcessExit() = delete;
};

}  // namespace pelto::platform
