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

  ProcessExit() = delete;
};

}  // namespace pelto::platform
