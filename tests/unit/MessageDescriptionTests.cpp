// SPDX-License-Identifier: MIT
// Text descriptions of requests and responses, and readToString on input streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "diagnostics/MessageDescription.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"

namespace pelto {
namespace {

using platform::Data;
using platform::URL;
using platform::URLRequest;

URLRequest request(const std::string& method) {
  URLRequest r(*URL::parse("https://example.invalid/mobile_apps/abc/devices?x=1"));
  r.setHTTPMethod(method);
  return r;
}

/// A stream that records its use and can misbehave: stall (report bytes, read none) or fail.
class ScriptedStream : public platform::InputStream {
 public:
  enum class Mode { normal, stall, failAfterFirstRead };
  ScriptedStream(std::string bytes, Mode mode) : bytes_(std::move(bytes)), mode_(mode) {}

  void open() override { ++opens; }
  void close() override { ++closes; }
  bool hasBytesAvailable() const override {
    return mode_ != Mode::normal || offset_ < bytes_.size();
  }
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
    ++reads;
    if (mode_ == Mode::stall) return 0;
    if (mode_ == Mode::failAfterFirstRead && reads > 1) return -1;
    const std::size_t count = std::min(capacity, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, count, buffer);
    offset_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }

  int opens = 0;
  int closes = 0;
  int reads = 0;

 private:
  std::string bytes_;
  Mode mode_;
  std::size_t offset_ = 0;
};

TEST(MessageDescriptionTest, MethodAndUrlDescriptions) {
  const std::pair<const char*, const char*> methods[] = {
      {"GET", "[-]"},   {"HEAD", "[-]"},      {"", "[-]"},        {"PUT", "PUT"},
      {"POST", "POST"}, {"DELETE", "DELETE"}, {"PATCH", "PATCH"}, {"get", "get"}};
  for (const auto& [method, expected] : methods) {
    EXPECT_EQ(methodDescription(request(method)), expected) << method;
  }
  EXPECT_EQ(urlDescription(request("GET")), "https://example.invalid/mobile_apps/abc/devices?x=1");
  // The description is for logs: the user-info is masked, the request keeps it.
  URLRequest withUser(*platform::URL::parse("https://alice:s3cret@example.invalid/m?x=1"));
  EXPECT_EQ(urlDescription(withUser), "https://***@example.invalid/m?x=1");
  EXPECT_EQ(withUser.url().absoluteString(), "https://alice:s3cret@example.invalid/m?x=1");
}

TEST(MessageDescriptionTest, HeaderFieldsAreBracketedPairsWithoutSeparators) {
  auto r = request("POST");
  EXPECT_EQ(headerFieldsDescription(r), "");
  r.setValue("application/json", "Accept");
  EXPECT_EQ(headerFieldsDescription(r), "[Accept : 'application/json']");
  r.setValue("launch", "X-Event-Type");
  EXPECT_EQ(headerFieldsDescription(r), "[Accept : 'application/json'][X-Event-Type : 'launch']");
}

TEST(MessageDescriptionTest, BodyDescriptionReadsOnlyABodyStream) {
  auto withBytes = request("POST");
  withBytes.setHTTPBody(platform::dataFromString("{}"));
  EXPECT_EQ(bodyDescription(withBytes), "[-]");
  EXPECT_EQ(bodyDescription(request("POST")), "[-]");

  auto withStream = request("POST");
  withStream.setHTTPBodyStream(
      std::make_shared<platform::DataInputStream>(platform::dataFromString("h\xc3\xa9llo")));
  EXPECT_EQ(bodyDescription(withStream), "h\xc3\xa9llo");

  auto invalid = request("POST");
  invalid.setHTTPBodyStream(std::make_shared<platform::DataInputStream>(Data{0x68, 0xc3}));
  EXPECT_EQ(bodyDescription(invalid), "[-]");
}

TEST(MessageDescriptionTest, ResponseDescriptions) {
  const std::pair<int, const char*> codes[] = {
      {200, "[HTTP/1.1 200 Ok]"},
      {401, "[HTTP/1.1 401 Unauthorized]"},
      {404, "[HTTP/1.1 404 Not Found]"},
      {203, "[HTTP/1.1 203 Non-authoritative Information]"},
      {500, "[HTTP/1.1 500 Internal Server Error]"},
      {299, "[HTTP/1.1 299 Success]"},
      {499, "[HTTP/1.1 499 Client Error]"},
      {999, "[HTTP/1.1 999 Unknown Status]"},
  };
  for (const auto& [code, expected] : codes) {
    const platform::HTTPURLResponse response(*URL::parse("http://h/"), code, {});
    EXPECT_EQ(responseCodeDescription(response), expected);
  }
  EXPECT_EQ(platform::HTTPURLResponse::localizedString(503), "service unavailable");

  const platform::HTTPURLResponse response(*URL::parse("http://h/"), 200,
                                           {{"Content-Type", "application/json"}, {"X-A", "b"}});
  EXPECT_EQ(headersDescription(response), "Content-Type: application/jsonX-A: b");
  const platform::HTTPURLResponse bare(*URL::parse("http://h/"), 200, {});
  EXPECT_EQ(headersDescription(bare), "");
}

TEST(MessageDescriptionTest, ReadToStringReadsEverythingAndStopsOnStallOrError) {
  const std::string big(3000, 'x');
  ScriptedStream whole(big, ScriptedStream::Mode::normal);
  EXPECT_EQ(readToString(whole), big);
  EXPECT_EQ(whole.reads, 3);  // 1024-byte steps
  EXPECT_EQ(whole.opens, 1);
  EXPECT_EQ(whole.closes, 1);

  // Reports bytes forever but delivers none: must return instead of spinning.
  ScriptedStream stalled("ignored", ScriptedStream::Mode::stall);
  EXPECT_EQ(readToString(stalled), "");
  EXPECT_EQ(stalled.closes, 1);

  ScriptedStream failing(big, ScriptedStream::Mode::failAfterFirstRead);
  EXPECT_EQ(readToString(failing), std::string(1024, 'x'));
  EXPECT_EQ(failing.closes, 1);

  ScriptedStream invalid("\xff", ScriptedStream::Mode::normal);
  EXPECT_EQ(readToString(invalid), std::nullopt);
  ScriptedStream empty("", ScriptedStream::Mode::normal);
  EXPECT_EQ(readToString(empty), "");
}

}  // namespace
}  // namespace pelto
