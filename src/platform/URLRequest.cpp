// SPDX-License-Identifier: MIT
#include "pelto/platform/URLRequest.hpp"

namespace pelto::platform {

// Headers, body, body stream and properties all start empty; only the URL, cache policy and
// time-out come from the caller.
URLRequest::URLRequest(URL url, URLRequestCachePolicy cachePolicy, Seconds timeoutInterval)
    : url_(std::move(url)), cachePolicy_(cachePolicy), timeout_(timeoutInterval) {}

// Returns a copy of the stored value, or nullopt when the field was never set or was removed.
std::optional<std::string> URLRequest::value(std::string_view headerField) const {
  auto it = headers_.find(headerField);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

// A nullopt value removes the field, and removing an absent field does nothing. Otherwise the
// value replaces an existing entry or adds a new one, using the single lookup done above.
void URLRequest::setValue(std::optional<std::string> value, std::string_view headerField) {
  auto it = headers_.find(headerField);
  if (!value) {
    if (it != headers_.end()) headers_.erase(it);
    return;
  }
  if (it != headers_.end()) {
    it->second = std::move(*value);
  } else {
    headers_.emplace(std::string(headerField), std::move(*value));
  }
}

// Repeated adds join values with ", ": adding "a" and then "b" to the same field stores "a, b".
// The first add behaves like `setValue`.
void URLRequest::addValue(std::string_view value, std::string_view headerField) {
  auto it = headers_.find(headerField);
  if (it == headers_.end()) {
    headers_.emplace(std::string(headerField), std::string(value));
  } else {
    it->second.append(", ").append(value);
  }
}

// A body and a body stream never coexist: setting a body drops the stream. Passing nullopt clears
// only the body and leaves any stream in place.
void URLRequest::setHTTPBody(std::optional<Data> body) {
  body_ = std::move(body);
  if (body_) bodyStream_.reset();
}

// Mirrors `setHTTPBody`: a non-null stream drops the body, and a null one clears only the stream.
void URLRequest::setHTTPBodyStream(std::shared_ptr<InputStream> stream) {
  bodyStream_ = std::move(stream);
  if (bodyStream_) body_.reset();
}

std::optional<URLRequestProperty> URLRequest::property(std::string_view key) const {
  auto it = properties_.find(key);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

// Overwrites the value under an existing key or adds a new key; there is at most one value per
// key.
void URLRequest::setProperty(URLRequestProperty value, std::string_view key) {
  auto it = properties_.find(key);
  if (it != properties_.end()) {
    it->second = std::move(value);
  } else {
    properties_.emplace(std::string(key), std::move(value));
  }
}

// Removing a key that is not present does nothing.
void URLRequest::removeProperty(std::string_view key) {
  if (auto it = properties_.find(key); it != properties_.end()) properties_.erase(it);
}

}  // namespace pelto::platform
