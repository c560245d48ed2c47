// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <optional>
#include <string>

#include "pelto/PeltoLogger.hpp"

namespace pelto {

/// Prints traffic to standard output: "Request: ", "Response: ", "JSON: ", "Data: " and
/// "Error: " lines, fewer as the level rises (`error` prints errors only); docs/logging.md has
/// the table. Each message is one locked write, so messages of different threads never tear.
/// Credentials never reach the console: every "auth_token" member is printed with its value
/// replaced by `TOKEN_MASK`, URLs are printed with their user-info masked
/// (`URL::redactedAbsoluteString`), and no header value is ever printed. Stateless after construction;
/// safe to call from any thread.
class PELTOPUSH_EXPORT ConsoleLogger final : public PeltoLogger {
 public:
  enum class Level { verbose, info, error };

  static constexpr const char* TOKEN_MASK = "********";

  explicit ConsoleLogger(Level level) noexcept : level_(level) {}

  Level level() const noexcept { return level_; }

  void log(const platform::URLRequest& request) noexcept override;
  void log(const platform::URLResponse& response,
           const std::optional<platform::Data>& data) noexcept override;
  void log(const std::error_code& error) noexcept override;

 private:
  void logData(const std::optional<platform::Data>& data) const noexcept;

  const Level level_;
};

/// The body line ConsoleLogger prints for `data` ("JSON: ..." or "Data: ..."), with credentials
/// masked; nothing when there is no data or it is neither JSON nor UTF-8 text.
PELTOPUSH_EXPORT std::optional<std::string> consoleBodyMessage(const std::optional<platform::Data>& data);

}  // namespace pelto
