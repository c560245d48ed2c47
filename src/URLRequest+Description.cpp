/*
 * Renders parts of a URL request as log text. Each part that is absent or uninteresting is shown
 * as "[-]".
 */
#include "pelto/InputStream+ReadToString.hpp"
#include "pelto/URLRequest+Description.hpp"

namespace pelto {

namespace {
constexpr const char* NONE = "[-]";
}

std::string urlDescription(const platform::URLRequest& request) {
  std::string url = request.url().redactedAbsoluteString();
  // Uses the redacted form of the URL; an empty result is shown as the placeholder.
  return url.empty() ? NONE : url;
}

std::string methodDescription(const platform::URLRequest& request) {
  const std::string& method = request.httpMethod();
  // GET, HEAD and an empty method are treated alike, so only other methods are printed.
  if (method.empty() || method == "GET" || method == "HEAD") return NONE;
  return method;
}

std::string headerFieldsDescription(const platform::URLRequest& request) {
  std::string out;
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    // Example: Accept set to application/json renders as "[Accept : 'application/json']", with
    // entries placed side by side.
    out += "[" + name + " : '" + value + "']";
  }
  return out;
}

std::string bodyDescription(const platform::URLRequest& request) {
  const auto& stream = request.httpBodyStream();
  if (!stream) return NONE;
  // readToString opens, reads and closes the stream. A body that is not valid UTF-8 is shown as
  // the placeholder.
  auto text = readToString(*stream);
  return text ? std::move(*text) : NONE;
}

}  // namespace pelto
