#pragma once

#include <string>

#include "pelto/platform/HTTPURLResponse.hpp"

namespace pelto {

/// "[HTTP/1.1 <code> <Reason Text>]", the reason text with every word capitalized.
std::string responseCodeDescription(const platform::HTTPURLResponse& response);
/// "name: value" per header in the map's order, concatenated without separators.
std::string headersDescription(const platform::HTTPURLResponse& response);

}  // namespace pelto
