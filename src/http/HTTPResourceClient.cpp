// SPDX-License-Identifier: MIT
#include "http/HTTPResourceClient.hpp"

#include <new>

#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"
#include "platform/UTF8.hpp"

namespace pelto {
namespace {

// Only no-connection and time-out count as transient: classifyResponse turns them into unreachable
// and every other transport error into other(error).
bool isTransient(std::error_code error) {
  int code = error.value();
  return code == static_cast<int>(platform::URLErrorCode::notConnectedToInternet) ||
         code == static_cast<int>(platform::URLErrorCode::timedOut);
}

AnyResourceResult classifyStatus(int status, const std::optional<platform::Data>& body) {
  // The body becomes text only for invalidResponse; a body that is not valid UTF-8 is reported
  // with empty text.
  std::string text = body ? platform::stringFromData(*body) : std::string();
  if (!platform::isValidUTF8(text)) text.clear();
  switch (status) {
    case 401:
      return AnyResourceResult::failure(ResourceError::unauthorized());
    // Time-out, rate-limit and these server statuses are reported as unreachable, the same as a
    // transient transport error.
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return AnyResourceResult::failure(ResourceError::unreachable());
    default:
      // Any other status outside 2xx, such as 404 or 302, keeps its code and text:
      // invalidResponse(404, text).
      return AnyResourceResult::failure(ResourceError::invalidResponse(status, std::move(text)));
  }
}

}  // namespace

AnyResourceResult classifyResponse(const AnyResource::Parser& parse, std::optional<platform::Data> body,
                                   const std::shared_ptr<const platform::URLResponse>& response,
                                   std::error_code error) {
  if (error) {
    if (isTransient(error)) return AnyResourceResult::failure(ResourceError::unreachable());
    return AnyResourceResult::failure(ResourceError::other(error));
  }
  const auto* http = dynamic_cast<const platform::HTTPURLResponse*>(response.get());
  // A null response also fails this cast and gives other() with no error code.
  if (http == nullptr) return AnyResourceResult::failure(ResourceError::other());

  int status = http->statusCode();
  if (status < 200 || status > 299) return classifyStatus(status, body);
  // Example: a 204 with no body passes the status test, then fails here as noData.
  if (!body) return AnyResourceResult::failure(ResourceError::noData());
  std::optional<std::any> value;
  try {
    // A resource without a parser leaves value empty and so ends as couldNotParse with its body.
    if (parse) value = parse(*body);
  } catch (const std::bad_alloc&) {
    // The parse's partial values are gone by now; the body goes too, before anything else.
    body.reset();
    return AnyResourceResult::failure(ResourceError::other(std::make_error_code(std::errc::not_enough_memory)));
  } catch (...) {
    return AnyResourceResult::failure(ResourceError::couldNotParse(std::move(*body)));
  }
  if (!value) return AnyResourceResult::failure(ResourceError::couldNotParse(std::move(*body)));
  return AnyResourceResult::success(std::move(*value));
}

void HTTPResourceClient::send(AnyResource resource, const HTTPBehavior* behavior, AnyCompletion completion) {
  platform::URLRequest request = resource.toRequest(baseURL_);
  // The behavior edits the request before the task exists, so it need not outlive this call.
  if (behavior != nullptr) behavior->modifyRequest(request);
  // The handler captures only the parser and the completion; the rest of the resource is dropped
  // once the request is built.
  auto handler = [parse = std::move(resource.parse), completion = std::move(completion)](
                     std::optional<platform::Data> body, std::shared_ptr<const platform::URLResponse> response,
                     std::error_code error) {
    AnyResourceResult result = classifyResponse(parse, std::move(body), response, error);
    if (completion) completion(std::move(result));
  };
  auto task = session_->dataTask(request, std::move(handler));
  // Set before resume, so the cap holds from the first byte loaded.
  task->setMaximumDataLength(kMaximumResponseBytes);
  task->resume();
}

}  // namespace pelto
