// SPDX-License-Identifier: MIT
#include "platform/ArchivedUpdate.hpp"

#include <stdexcept>

#include "platform/KeyedArchiver.hpp"

namespace pelto::platform {

std::function<bool(std::optional<Data>&)> archivedUpdate(
    const std::function<bool(std::optional<Value>&)>& change) {
  // The lambda captures change by reference, so calling it after the caller's function is
  // destroyed is undefined.
  return [&change](std::optional<Data>& bytes) {
    std::optional<Value> value = bytes ? KeyedArchiver::unarchive(*bytes) : std::nullopt;
    // A false answer leaves bytes exactly as they were and tells the store to write nothing.
    if (!change(value)) return false;
    if (!value) {
      bytes.reset();
      return true;
    }
    bytes = KeyedArchiver::archive(*value);
    // Throws instead of answering false, so a failed archive is not mistaken for an edit that
    // chose to change nothing.
    if (!bytes) throw std::length_error("value cannot be archived");
    return true;
  };
}

}  // namespace pelto::platform
