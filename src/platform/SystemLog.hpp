// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

namespace pelto::platform {

/// The operating system's log (syslog), separate from the library's own logger. The sink can be
/// replaced, for example by a test that captures what is logged.
class SystemLog {
 public:
  /// Receives one message per call; may be called from any thread at once.
  using Sink = std::function<void(std::string_view message)>;

  /// Writes `message` as one record to the current sink (by default syslog, facility user,
  /// priority notice). Never throws.
  static void log(std::string_view message) noexcept;

  /// Makes `sink` receive later messages; an empty sink restores syslog. Gives the previous sink
  /// (empty for syslog). A message being written while the sink is replaced may still reach
  /// the previous one.
  static Sink setSink(Sink sink);
};

}  // namespace pelto::platform
