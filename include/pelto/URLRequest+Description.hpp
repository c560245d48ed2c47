#pragma once

#include <string>

#include "pelto/platform/URLRequest.hpp"

namespace pelto {

/// Text forms of a request, for logs and host diagnostics.

/// The URL's absolute string with its user-info masked (`redactedAbsoluteString`); "[-]" when
/// it is empty.
std::string urlDescription(const platform::URLRequest& request);
/// The method, except that no method, "GET" and "HEAD" give "[-]".
std::string methodDescription(const platform::URLRequest& request);
/// "[name : 'value']" per header in the map's order, concatenated without separators. Header
/// values, credentials included, appear as they are: do not log this text unfiltered.
std::string headerFieldsDescription(const platform::URLRequest& request);
/// The body stream read to text; "[-]" when there is no body stream (a body held as bytes has
/// none) or its bytes are not UTF-8. Reading consumes the stream.
std::string bodyDescription(const platform::URLRequest& request);

}  // namespace pelto
