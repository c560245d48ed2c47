// SPDX-License-Identifier: MIT
#include "pelto/ConsoleLogger.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "model/JSONParser.hpp"
#include "diagnostics/MessageDescription.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/UTF8.hpp"

namespace pelto {

namespace {

constexpr std::string_view TOKEN_KEY = "auth_token";

/// One message, one locked write: stdio's lock keeps other threads' messages out of it.
void printLine(const std::string& text) noexcept {
  std::FILE* out = stdout;
  flockfile(out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  funlockfile(out);
}

/// Replaces the value of every "auth_token" member, at any depth, keeping the member.
void maskTokens(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (key == TOKEN_KEY) {
        member = ConsoleLogger::TOKEN_MASK;
      } else {
        maskTokens(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) maskTokens(element);
  }
}

/// The same for text that is not JSON (a truncated credential answer, for instance): the value
/// after every "auth_token" key, quoted or not, up to its end or the end of the text.
std::string maskTokensInText(std::string text) {
  const std::string key = "\"" + std::string(TOKEN_KEY) + "\"";
  std::size_t from = 0;
  while ((from = text.find(key, from)) != std::string::npos) {
    std::size_t at = from + key.size();
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != ':') {
      from = at;
      continue;
    }
    ++at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    if (at < text.size() && text[at] == '"') {
      end = at + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
             !std::isspace(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
    }
    const std::string mask = "\"" + std::string(ConsoleLogger::TOKEN_MASK) + "\"";
    text.replace(at, end - at, mask);
    from = at + mask.size();
  }
  return text;
}

}  // namespace

std::optional<std::string> consoleBodyMessage(const std::optional<platform::Data>& data) {
  if (!data) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  // Only containers count as JSON, as a bare string or number would for no reading options.
  // The library's bounded reader: any server's body reaches this, and masking and printing
  // recurse once per nesting level.
  // The body may be as large as the answer cap, and its parsed form many times that: the
  // document goes before the message is finished, and the message is built in one string.
  std::string message;
  {
    auto parsed = JSONParser::parseDocument(bytes);
    if (parsed && (parsed->is_object() || parsed->is_array())) {
      maskTokens(*parsed);
      message = parsed->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  if (!message.empty()) {
    if (!platform::isValidUTF8(message)) return std::nullopt;
    message.insert(0, "JSON: ");
    return message;
  }
  if (!platform::isValidUTF8(bytes)) return std::nullopt;
  message.reserve(6 + bytes.size());
  message.append("Data: ").append(bytes);
  return maskTokensInText(std::move(message));
}

void ConsoleLogger::log(const platform::URLRequest& request) noexcept {
  try {
    if (level_ == Level::verbose) {
      printLine("Request: " + methodDescription(request) + " " + urlDescription(request));
    } else if (level_ == Level::info) {
      const std::string url = request.url().redactedAbsoluteString();
      if (!request.httpMethod().empty() && !url.empty()) {
        printLine("Request: " + request.httpMethod() + " " + url);
      }
    }
  } catch (...) {
    // Logging never fails its caller; a message lost to memory exhaustion is acceptable.
  }
}

void ConsoleLogger::log(const platform::URLResponse& response,
                        const std::optional<platform::Data>& data) noexcept {
  try {
    const auto* http = dynamic_cast<const platform::HTTPURLResponse*>(&response);
    if (http == nullptr || level_ == Level::error) return;
    if (level_ == Level::info) {
      printLine("Response: " + std::to_string(http->statusCode()));
      return;
    }
    printLine("Response: " + responseCodeDescription(*http));
    logData(data);
  } catch (...) {
  }
}

void ConsoleLogger::log(const std::error_code& error) noexcept {
  try {
    printLine("Error: " + error.message());
  } catch (...) {
  }
}

void ConsoleLogger::logData(const std::optional<platform::Data>& data) const noexcept {
  try {
    if (auto message = consoleBodyMessage(data)) printLine(*message);
  } catch (...) {
  }
}

}  // namespace pelto
