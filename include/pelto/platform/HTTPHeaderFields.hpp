// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <map>
#include <string>
#include <string_view>

namespace pelto::platform {

/// Orders header names without regard to ASCII case, as HTTP compares them.
struct PELTOPUSH_EXPORT CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

/// Header fields, name to value; one entry per name whatever its case.
using HTTPHeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

}  // namespace pelto::platform
