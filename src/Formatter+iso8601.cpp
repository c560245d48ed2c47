/*
 * Returns a function-local static, so the formatter is built on the first call and reused
 * afterwards.
 */
#include "Formatter+iso8601.hpp"

namespace pelto {

const platform::ISO8601DateFormatter& iso8601() noexcept {
  static const platform::ISO8601DateFormatter formatter;
  return formatter;
}

}  // namespace pelto
