// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "pelto/PeltoAPIDelegate.hpp"
#include "pelto/pelto.h"

namespace pelto::capi {

/// A C host's callbacks as a C++ delegate. The facade holds it as it holds any delegate (each
/// command keeps the one installed when it was issued), so the host's `release` runs exactly
/// when the last of those references goes.
class DelegateBridge final : public PeltoAPIDelegate {
 public:
  /// Copies the members of `callbacks` that fit in its `size`; later members stay null.
  /// Precondition: `callbacks.size` covers `size` and `user_data`.
  explicit DelegateBridge(const pelto_delegate& callbacks) noexcept;
  ~DelegateBridge() override;
  DelegateBridge(const DelegateBridge&) = delete;
  DelegateBridge& operator=(const DelegateBridge&) = delete;

  /// The smallest `size` a host's struct may give.
  static constexpr std::size_t kMinimumSize = sizeof(std::size_t) + sizeof(void*);

  void didRegisterDevice(const std::optional<std::string>& deviceId,
                         const std::optional<std::error_code>& error) override;
  void didUnregisterDevice(const std::optional<std::error_code>& error) override;
  void didRegisterPush(const std::optional<std::error_code>& error) override;
  void didUnregisterPush(const std::optional<std::error_code>& error) override;
  void didUpdateDeviceLocation(const std::optional<std::error_code>& error) override;
  void didGetInboxMessages(const std::shared_ptr<MessageCollection>& messages,
                           const std::optional<std::error_code>& error) override;

 private:
  pelto_delegate callbacks_{};
};

}  // namespace pelto::capi
