// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelto::platform {

/// Posted by the host application (or a demo, or a test) each time the application comes to the
/// foreground. The library's application observer listens for it; its `userInfo` is not read.
inline constexpr std::string_view applicationDidBecomeActiveNotification =
    "PeltoApplicationDidBecomeActiveNotification";

/// One posted notification: its name and an optional payload (JSON null when none was given).
struct PELTOPUSH_EXPORT Notification {
  std::string name;
  nlohmann::json userInfo;
};

}  // namespace pelto::platform
