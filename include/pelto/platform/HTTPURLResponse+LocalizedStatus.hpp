#pragma once

#include <string>

namespace pelto::platform {

/// The lower-case reason phrase of an HTTP status code ("ok", "not found"); codes without a
/// phrase of their own get the phrase of their class ("success", "client error", ...).
std::string localizedString(int statusCode);

}  // namespace pelto::platform
