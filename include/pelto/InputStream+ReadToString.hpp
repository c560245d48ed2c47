#pragma once

#include <optional>
#include <string>

#include "pelto/platform/InputStream.hpp"

namespace pelto {

/// Opens the stream, reads it in 1024-byte steps while it reports bytes available, closes it,
/// and gives the bytes as text; nothing when they are not valid UTF-8. A read that returns 0 or
/// an error ends the loop with what was read so far, so a stream that keeps reporting bytes it
/// never delivers cannot hang the caller.
std::optional<std::string> readToString(platform::InputStream& stream);

}  // namespace pelto
