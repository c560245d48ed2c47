// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "pelto/MessageCollection.hpp"

namespace pelto {

/// The host's callback object: receives the outcome of every facade command.
///
/// Every callback has an empty default body; a host overrides only those it wants and hears
/// nothing of the others. Each is called at most once per command, on the thread that delivers
/// the outcome (an HTTP callback thread, the background queue after a delayed resend, or the
/// operation queue's worker when a precondition fails), never moved to a main thread.
///
/// An error is a `PeltoError` in its platform form: category "PeltoPush.PeltoError", value the
/// error's case code (`PeltoError::errorCode()`). Of the two arguments of the two-argument
/// callbacks exactly one is present: the value on success, the error on failure.
///
/// Callbacks should not throw. One that does has its exception dropped (with a line in the
/// system log); the command still counts as finished and the next one runs.
class PELTOPUSH_EXPORT PeltoAPIDelegate {
 public:
  virtual ~PeltoAPIDelegate() = default;

  /// A device registration finished.
  virtual void didRegisterDevice(const std::optional<std::string>& /*deviceId*/,
                                 const std::optional<std::error_code>& /*error*/) {}
  /// A device unregistration finished.
  virtual void didUnregisterDevice(const std::optional<std::error_code>& /*error*/) {}
  /// A push-token registration finished.
  virtual void didRegisterPush(const std::optional<std::error_code>& /*error*/) {}
  /// A push-token unregistration finished.
  virtual void didUnregisterPush(const std::optional<std::error_code>& /*error*/) {}
  /// A device update finished.
  virtual void didUpdateDeviceLocation(const std::optional<std::error_code>& /*error*/) {}
  /// An inbox fetch finished. The collection is shared with the host (null on failure).
  virtual void didGetInboxMessages(const std::shared_ptr<MessageCollection>& /*messages*/,
                                   const std::optional<std::error_code>& /*error*/) {}
};

}  // namespace pelto
