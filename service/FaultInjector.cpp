// SPDX-License-Identifier: MIT
#include "FaultInjector.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace pelto::service {

using nlohmann::json;

namespace {

// Upper bounds that fromJson enforces through readInteger.
constexpr std::int64_t MAX_TIMES = 1'000'000;
constexpr std::int64_t MAX_DELAY_MS = 600'000;
// A `large` body is 50 MiB unless "size" says otherwise, and at most 1 GiB.
constexpr std::int64_t DEFAULT_LARGE_SIZE = 50LL * 1024 * 1024;
constexpr std::int64_t MAX_LARGE_SIZE = 1LL << 30;
// `large` bodies read {"padding": "xx...x"}: valid JSON of any size from this prefix and suffix.
constexpr std::string_view LARGE_PREFIX = R"({"padding": ")";
constexpr std::string_view LARGE_SUFFIX = R"("})";

// Turns the wire name into a kind; unknown or misspelt names give no value. faultKindName does the
// reverse mapping.
std::optional<FaultKind> kindFromName(const std::string& name) {
  static const std::pair<const char*, FaultKind> KINDS[] = {
      {"status", FaultKind::status},   {"delay", FaultKind::delay},
      {"drop", FaultKind::drop},       {"truncate", FaultKind::truncate},
      {"garbage", FaultKind::garbage}, {"non_utf8", FaultKind::nonUtf8},
      {"large", FaultKind::large}};
  for (const auto& [text, kind] : KINDS) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

// Each char goes through unsigned char so bytes above 127 never reach std::toupper as negative
// values.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// An absent key leaves `out` at its default and succeeds. A present value must be an integer
// within [min, max], both ends included. For example, "times": 0 fails with "\"times\" must be an
// integer from 1 to 1000000"; 2.5 fails as well.
bool readInteger(const json& json, const char* key, std::int64_t min, std::int64_t max,
                 std::int64_t& out, std::string& error) {
  if (!json.contains(key)) return true;
  const auto& value = json.at(key);
  if (!value.is_number_integer() || value.get<std::int64_t>() < min ||
      value.get<std::int64_t>() > max) {
    error = std::string("\"") + key + "\" must be an integer from " + std::to_string(min) + " to " +
            std::to_string(max);
    return false;
  }
  out = value.get<std::int64_t>();
  return true;
}

// Formats the socket address with inet_ntop and compares it, with its port, to the text and port
// httplib gives. Families other than IPv4 and IPv6 never match.
bool sameEndpoint(const sockaddr_storage& address, const std::string& ip, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  int actualPort = -1;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    actualPort = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    actualPort = ntohs(in6->sin6_port);
  } else {
    return false;
  }
  return actualPort == port && ip == text;
}

}  // namespace

const char* faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::status:
      return "status";
    case FaultKind::delay:
      return "delay";
    case FaultKind::drop:
      return "drop";
    case FaultKind::truncate:
      return "truncate";
    case FaultKind::garbage:
      return "garbage";
    case FaultKind::nonUtf8:
      return "non_utf8";
    case FaultKind::large:
      return "large";
  }
  // Reached only for a value outside the enumerators.
  return "status";
}

// A fault whose remaining count has run out never matches. An empty method or pattern matches
// anything. Methods compare exactly, and fromJson stores them upper-cased. regex_search is not
// anchored, so the pattern "/devices" matches "/api/devices/1".
bool Fault::matches(const std::string& requestMethod, const std::string& requestPath) const {
  if (remaining <= 0) return false;
  if (!method.empty() && method != requestMethod) return false;
  return pathPattern.empty() || std::regex_search(requestPath, path);
}

// Unset method and path are shown as null, and the delay as whole milliseconds.
json Fault::toJson() const {
  return json{{"id", id},
              {"kind", faultKindName(kind)},
              {"method", method.empty() ? json(nullptr) : json(method)},
              {"path", pathPattern.empty() ? json(nullptr) : json(pathPattern)},
              {"remaining", remaining},
              {"hits", hits},
              {"status", status},
              {"body", body},
              {"content_type", contentType},
              {"delay_ms", delay.count()},
              {"size", size}};
}

std::optional<Fault> Fault::fromJson(const json& input, std::string& error) {
  if (!input.is_object()) {
    error = "a fault must be a JSON object";
    return std::nullopt;
  }
  // Without "kind" the fault keeps Fault's default kind.
  Fault fault;
  if (input.contains("kind")) {
    const auto kind =
        input["kind"].is_string() ? kindFromName(input["kind"].get<std::string>()) : std::nullopt;
    if (!kind) {
      error = "\"kind\" must be one of status, delay, drop, truncate, garbage, non_utf8, large";
      return std::nullopt;
    }
    fault.kind = *kind;
  }
  // Kinds that damage the body default to status 200, so the fault lies in the body; an explicit
  // "status" still overrides, since parsing below starts from fault.status.
  if (fault.kind == FaultKind::garbage || fault.kind == FaultKind::nonUtf8 ||
      fault.kind == FaultKind::truncate || fault.kind == FaultKind::large) {
    fault.status = 200;
  }
  if (input.contains("method")) {
    if (!input["method"].is_string()) {
      error = "\"method\" must be a string";
      return std::nullopt;
    }
    fault.method = upper(input["method"].get<std::string>());
  }
  if (input.contains("path")) {
    if (!input["path"].is_string()) {
      error = "\"path\" must be a string holding a regular expression";
      return std::nullopt;
    }
    fault.pathPattern = input["path"].get<std::string>();
    // Compiled once here, so each later match reuses it; a bad pattern is refused with the
    // library's message.
    try {
      fault.path = std::regex(fault.pathPattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      error = std::string("\"path\" is not a valid regular expression: ") + e.what();
      return std::nullopt;
    }
  }
  std::int64_t times = 1;
  std::int64_t status = fault.status;
  std::int64_t delayMs = 0;
  std::int64_t size = DEFAULT_LARGE_SIZE;
  // The prefix is 13 bytes and the suffix 2, so the smallest size is 15, which gives {"padding":
  // ""}; anything smaller could not hold both.
  const auto smallest = static_cast<std::int64_t>(LARGE_PREFIX.size() + LARGE_SUFFIX.size());
  // Short-circuits, so only the first bad field's message is reported and later fields are not
  // read.
  if (!readInteger(input, "times", 1, MAX_TIMES, times, error) ||
      !readInteger(input, "status", 100, 599, status, error) ||
      !readInteger(input, "delay_ms", 0, MAX_DELAY_MS, delayMs, error) ||
      !readInteger(input, "size", smallest, MAX_LARGE_SIZE, size, error)) {
    return std::nullopt;
  }
  // Only `large` keeps the size; other kinds keep Fault's default even when "size" was given.
  if (fault.kind == FaultKind::large) fault.size = size;
  fault.remaining = times;
  fault.status = static_cast<int>(status);
  fault.delay = std::chrono::milliseconds(delayMs);
  // A string body is taken verbatim; any other JSON is dumped compactly, with invalid UTF-8
  // replaced instead of throwing.
  if (input.contains("body")) {
    const auto& body = input["body"];
    fault.body = body.is_string() ? body.get<std::string>()
                                  : body.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (input.contains("content_type")) {
    if (!input["content_type"].is_string()) {
      error = "\"content_type\" must be a string";
      return std::nullopt;
    }
    fault.contentType = input["content_type"].get<std::string>();
  }
  return fault;
}

// Returns true only when the request's socket was found and shut down; false when no descriptor
// matched or shutdown failed.
bool shutdownConnection(const httplib::Request& req) {
  // httplib does not hand the socket to handlers, so find it by its address pair. The socket
  // stays open while this handler runs on it, so the fd found cannot be reused under us; other
  // fds are only inspected, never touched. shutdown (not close) leaves the fd to httplib, whose
  // write then fails and which closes it as usual.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const auto name = entry.path().filename().string();
    int fd = -1;
    // Entries whose name is not a number are skipped; from_chars reports failure without throwing.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    // Descriptors that are not connected sockets fail one of these calls and are skipped.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    if (sameEndpoint(local, req.local_addr, req.local_port) &&
        sameEndpoint(peer, req.remote_addr, req.remote_port)) {
      return ::shutdown(fd, SHUT_RDWR) == 0;
    }
  }
  return false;
}

// Turns a matched fault into the response. `delay` leaves the response alone, and this function
// reads no delay value.
void applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res) {
  switch (fault.kind) {
    case FaultKind::delay:
      return;
    case FaultKind::status:
      res.status = fault.status;
      res.set_content(fault.body, fault.contentType.c_str());
      return;
    case FaultKind::garbage:
      res.status = fault.status;
      res.set_content("}{ this is not JSON <html>", fault.contentType.c_str());
      return;
    case FaultKind::nonUtf8:
      res.status = fault.status;
      // The fixed byte string of the non_utf8 kind, sent with the fault's status and content type.
      res.set_content(std::string("\xff\xfe\xc3\x28 \x80\x80", 8), fault.contentType.c_str());
      return;
    case FaultKind::truncate: {
      res.status = fault.status;
      const std::string body =
          fault.body.empty() ? std::string(R"({"truncated": "this body never arrives whole"})")
                             : fault.body;
      // Half the body, rounded down: a 20-byte body is announced as 20 bytes but only 10 are
      // written.
      const std::size_t sent = body.size() / 2;
      // Returning false after a partial write makes httplib close the connection mid-body.
      res.set_content_provider(
          body.size(), fault.contentType.c_str(),
          [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Writes whatever of the first half is still unsent, then fails the provider on every
            // call.
            if (offset < sent) sink.write(body.data() + offset, sent - offset);
            return false;
          });
      return;
    }
    case FaultKind::large: {
      res.status = fault.status;
      // Made piece by piece as the client reads, so a 50 MB answer costs the service no 50 MB.
      const auto total = static_cast<std::size_t>(fault.size);
      res.set_content_provider(
          total, fault.contentType.c_str(),
          [total](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::string piece;
            // Each call yields at most 64 KiB, and every position maps to the prefix, 'x' padding
            // or the suffix. With a total of 20, bytes 0–12 are the prefix, 13–17 are 'x' and
            // 18–19 the suffix.
            const std::size_t end = offset + std::min<std::size_t>(length, 64 * 1024);
            for (std::size_t at = offset; at < end; ++at) {
              if (at < LARGE_PREFIX.size()) {
                piece += LARGE_PREFIX[at];
              } else if (at >= total - LARGE_SUFFIX.size()) {
                piece += LARGE_SUFFIX[at - (total - LARGE_SUFFIX.size())];
              } else {
                piece += 'x';
              }
            }
            // Passing on the sink's result stops the provider once a write fails, for example when
            // the client has gone.
            return sink.write(piece.data(), piece.size());
          });
      return;
    }
    case FaultKind::drop:
      // The result is ignored: when no socket matches, the client gets an empty 500 instead of a
      // dropped connection.
      shutdownConnection(req);
      res.status = 500;
      return;
  }
}

}  // namespace pelto::service
