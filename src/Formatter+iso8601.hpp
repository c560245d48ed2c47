#pragma once

#include "pelto/platform/ISO8601DateFormatter.hpp"

namespace pelto {

/// The library's one date formatter: UTC, milliseconds, "Z", for example
/// "2018-04-06T14:05:09.123Z", whatever the process's time zone and locale. Created once on
/// first use (thread-safe) and shared by every thread.
const platform::ISO8601DateFormatter& iso8601() noexcept;

}  // namespace pelto
