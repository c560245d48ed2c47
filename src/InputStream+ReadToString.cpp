#include <array>

#include "pelto/InputStream+ReadToString.hpp"
#include "pelto/platform/UTF8.hpp"

namespace pelto {

std::optional<std::string> readToString(platform::InputStream& stream) {
  std::string bytes;
  stream.open();
  std::array<std::uint8_t, 1024> scratch{};
  while (stream.hasBytesAvailable()) {
    const std::ptrdiff_t count = stream.read(scratch.data(), scratch.size());
    // A stream that reports bytes but delivers none (or fails) would otherwise spin forever.
    if (count <= 0) break;
    bytes.append(reinterpret_cast<const char*>(scratch.data()), static_cast<std::size_t>(count));
  }
  stream.close();
  if (!platform::isValidUTF8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace pelto
