// SPDX-License-Identifier: MIT
// What a data task reports (transport error, response, status, headers, body), synthesized from
// the fuzzer's bytes and classified by the client's own function with the real parsers of the
// service's answers; no network. Classification must never crash, hang or leak, must follow its
// rules exactly (transport error, missing or non-HTTP response, 2xx parsed, then the other
// statuses), and every outcome must convert to the error a delegate sees and describe itself.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "FuzzInput.hpp"
#include "api/APIDefinition.hpp"
#include "diagnostics/MessageDescription.hpp"
#include "http/HTTPResourceClient.hpp"
#include "model/Device.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"
#include "platform/UTF8.hpp"

namespace {

using pelto::AnyResource;
using pelto::AnyResourceResult;
using pelto::ResourceError;
using pelto::platform::Data;
using pelto::platform::HTTPURLResponse;
using pelto::platform::URLErrorCode;

// Aborting is what turns a broken rule into a crash that the fuzzer records and keeps as a
// finding.
void require(bool condition) {
  if (!condition) std::abort();
}

// The parsers of the service's answers, plus two that fail the way a parser can.
const std::vector<AnyResource::Parser>& parsers() {
  // Built once, on first call, by the lambda; input.pick indexes into these seven entries, so one
  // byte also selects the throwing parsers or the null parser.
  static const std::vector<AnyResource::Parser> all = [] {
    const pelto::Device device("");
    return std::vector<AnyResource::Parser>{
        pelto::eraseResource(pelto::APIDefinition::registerDevice("app", device)).parse,
        pelto::eraseResource(pelto::APIDefinition::getMessages("app", "device")).parse,
        pelto::eraseResource(pelto::APIDefinition::trackEvents("app", "device", {})).parse,
        pelto::eraseResource(pelto::APIDefinition::unregisterDevice("app", "device")).parse,
        [](const Data&) -> std::optional<std::any> { throw std::bad_alloc(); },
        [](const Data&) -> std::optional<std::any> { throw std::runtime_error("parser failed"); },
        nullptr,
    };
  }();
  return all;
}

// The next byte modulo 8 picks the case: 0 gives a URL error from the list, 1 gives a
// generic-category code from the low 16 bits of u32, and 2 to 7 give no error. For example, byte 9
// gives 9 % 8 = 1, a generic code.
std::error_code transportError(pelto::fuzz::FuzzInput& input) {
  static const std::vector<URLErrorCode> codes{
      URLErrorCode::timedOut, URLErrorCode::notConnectedToInternet, URLErrorCode::cancelled,
      URLErrorCode::cannotConnectToHost, URLErrorCode::dataLengthExceedsMaximum, URLErrorCode::unknown};
  switch (input.byte() % 8) {
    case 0:
      return make_error_code(input.pick(codes));
    case 1:
      return {static_cast<int>(input.u32() & 0xffff), std::generic_category()};
    default:
      return {};
  }
}

// With the flag set, a listed status is used, including ones outside 100 to 599. Otherwise four
// raw bytes are cast to int, which can be negative.
int statusCode(pelto::fuzz::FuzzInput& input) {
  static const std::vector<int> known{200, 201, 204, 299, 300, 301, 400, 401, 403, 404, 408, 429,
                                      500, 501, 502, 503, 504, 505, 199, 0,   -1,  100};
  if (input.flag()) return input.pick(known);
  return static_cast<int>(input.u32());
}

// A byte of 0 modulo 8 gives no response, and 1 gives a plain URLResponse. Any other value gives
// an HTTP response with a fuzzed status and headers.
std::shared_ptr<const pelto::platform::URLResponse> response(pelto::fuzz::FuzzInput& input) {
  static const auto url = *pelto::platform::URL::parse("http://127.0.0.1:8080/app/devices");
  switch (input.byte() % 8) {
    case 0:
      return nullptr;
    case 1:
      return std::make_shared<pelto::platform::URLResponse>(url, std::nullopt, -1);
    default:
      break;
  }
  const int status = statusCode(input);
  pelto::platform::HTTPHeaderFields headers;
  // Makes up to five header pairs. insert_or_assign keeps the last value when a name repeats.
  for (int count = input.byte() % 6; count > 0; --count) {
    auto name = input.text(24);
    headers.insert_or_assign(std::move(name), input.text(48));
  }
  return std::make_shared<HTTPURLResponse>(url, status, std::move(headers));
}

bool isUnreachableStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The rules, written out once more, independent of the client's code.
void classifiedByTheRules(const AnyResourceResult& result, const AnyResource::Parser& parse,
                          const std::optional<Data>& body, const pelto::platform::URLResponse* response,
                          std::error_code error) {
  // Empty on success, so each comparison against a code below fails when the client reported
  // success.
  const auto code = result.isSuccess() ? std::optional<ResourceError::Code>() : result.error().code();
  // A transport error decides the outcome before any response or body is looked at.
  if (error) {
    const bool transient = error.category() == pelto::platform::urlErrorCategory() &&
                           (error == URLErrorCode::timedOut || error == URLErrorCode::notConnectedToInternet);
    if (transient) return require(code == ResourceError::Code::unreachable);
    const auto* other = result.isSuccess() ? nullptr : result.error().as<ResourceError::Other>();
    return require(other != nullptr && other->error == error);
  }
  const auto* http = dynamic_cast<const HTTPURLResponse*>(response);
  // Covers both the null response and the non-HTTP one.
  if (http == nullptr) return require(result.isFailure() && result.error() == ResourceError::other());
  const int status = http->statusCode();
  // 401 is tested before the range check, so it never becomes an invalid response.
  if (status == 401) return require(code == ResourceError::Code::unauthorized);
  if (isUnreachableStatus(status)) return require(code == ResourceError::Code::unreachable);
  // The expected responseText is the body as text when it is valid UTF-8, and empty otherwise.
  if (status < 200 || status > 299) {
    const auto* invalid = result.error().as<ResourceError::InvalidResponse>();
    require(invalid != nullptr && invalid->statusCode == status);
    const std::string text = body ? pelto::platform::stringFromData(*body) : std::string();
    return require(invalid->responseText == (pelto::platform::isValidUTF8(text) ? text : std::string()));
  }
  // Only an absent body counts here; an empty body from input.rest() is still a body and goes on
  // to the parser.
  if (!body) return require(code == ResourceError::Code::noData);
  if (result.isSuccess()) return require(parse != nullptr);
  // Only the bad_alloc parser is expected to surface as other, with not_enough_memory.
  if (code == ResourceError::Code::other) {  // only a parser out of memory
    return require(result.error().as<ResourceError::Other>()->error == std::make_error_code(std::errc::not_enough_memory));
  }
  const auto* unparsed = result.error().as<ResourceError::CouldNotParse>();
  require(unparsed != nullptr && unparsed->data == *body);
}

// Checks that each failure converts to a delegate error with a description and a code matching its
// enum value, and that HTTP descriptions render.
void describesItself(const AnyResourceResult& result, const pelto::platform::URLResponse* response) {
  if (result.isFailure()) {
    const auto error = pelto::toPeltoError(result.error());
    require(!error.description().empty());
    require(!result.error().textualForm().empty());
    require(result.error().errorCode().value() == static_cast<int>(result.error().code()));
  }
  if (const auto* http = dynamic_cast<const HTTPURLResponse*>(response)) {
    require(!pelto::responseCodeDescription(*http).empty());
    (void)pelto::headersDescription(*http);
    // Each stored header must come back unchanged through the lookup by name.
    for (const auto& [name, value] : http->allHeaderFields()) require(http->value(name) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  pelto::fuzz::FuzzInput input(bytes, size);
  // The reads run in a fixed order: parser, error, response, then body. Every choice therefore
  // depends on the bytes left by the earlier ones.
  const auto& parse = input.pick(parsers());
  const auto error = transportError(input);
  const auto answer = response(input);
  std::optional<Data> body;
  // A byte of 0 modulo 8 leaves the body absent; otherwise it is all remaining bytes, possibly
  // none.
  if (input.byte() % 8 != 0) body = input.rest();

  const auto result = pelto::classifyResponse(parse, body, answer, error);
  classifiedByTheRules(result, parse, body, answer.get(), error);
  describesItself(result, answer.get());
  return 0;
}
