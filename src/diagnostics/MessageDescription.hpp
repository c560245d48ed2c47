// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "pelto/platform/HTTPURLResponse.hpp"
#include "pelto/platform/InputStream.hpp"
#include "pelto/platform/URLRequest.hpp"

namespace pelto {

/// Text forms of requests and responses for the traffic log.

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

/// "[HTTP/1.1 <code> <Reason Text>]", the reason text with every word capitalized.
std::string responseCodeDescription(const platform::HTTPURLResponse& response);
/// "name: value" per header in the map's order, concatenated without separators.
std::string headersDescription(const platform::HTTPURLResponse& response);

/// Opens the stream, reads it in 1024-byte steps while it reports bytes available, closes it,
/// and gives the bytes as text; nothing when they are not valid UTF-8. A read that returns 0 or
/// an error ends the loop with what was read so far, so a stream that keeps reporting bytes it
/// never delivers cannot hang the caller.
std::optional<std::string> readToString(platform::InputStream& stream);

}  // namespace pelto
