// SPDX-License-Identifier: MIT
// ConsoleLogger output, captured from standard output, line by line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "pelto/ConsoleLogger.hpp"
#include "pelto/platform/HTTPURLResponse.hpp"
#include "platform/URLError.hpp"

namespace pelto {
namespace {

using platform::Data;
using platform::HTTPURLResponse;
using platform::URL;
using platform::URLRequest;
using Level = ConsoleLogger::Level;

URLRequest request(const std::string& method,
                   const std::string& url = "http://127.0.0.1:8080/mobile_apps/abc/devices") {
  URLRequest r(*URL::parse(url));
  r.setHTTPMethod(method);
  return r;
}

HTTPURLResponse response(int status) {
  return HTTPURLResponse(*URL::parse("http://127.0.0.1:8080/x"), status,
                         {{"Content-Type", "application/json"}});
}

/// Runs `body` with standard output captured and gives what it printed.
template <class F>
std::string captured(F&& body) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

TEST(ConsoleLoggerTest, RequestLinesPerLevel) {
  const std::string url = "http://127.0.0.1:8080/mobile_apps/abc/devices";
  const struct {
    Level level;
    std::string method;
    std::string expected;
  } cases[] = {
      {Level::verbose, "GET", "Request: [-] " + url + "\n"},
      {Level::verbose, "HEAD", "Request: [-] " + url + "\n"},
      {Level::verbose, "", "Request: [-] " + url + "\n"},
      {Level::verbose, "POST", "Request: POST " + url + "\n"},
      {Level::verbose, "DELETE", "Request: DELETE " + url + "\n"},
      {Level::info, "GET", "Request: GET " + url + "\n"},
      {Level::info, "PUT", "Request: PUT " + url + "\n"},
      {Level::info, "", ""},
      {Level::error, "POST", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    SCOPED_TRACE(c.method);
    ConsoleLogger logger(c.level);
    EXPECT_EQ(captured([&] { logger.log(request(c.method)); }), c.expected);
  }
}

TEST(ConsoleLoggerTest, ResponseLinesPerLevelAndBody) {
  const auto json = [](const char* text) {
    return std::optional<Data>(platform::dataFromString(text));
  };
  const struct {
    const char* name;
    Level level;
    int status;
    std::optional<Data> data;
    std::string expected;
  } cases[] = {
      {"verbose JSON object", Level::verbose, 200, json(R"({"a":1})"),
       "Response: [HTTP/1.1 200 Ok]\nJSON: {\n  \"a\": 1\n}\n"},
      {"verbose JSON list", Level::verbose, 201, json("[1,2]"),
       "Response: [HTTP/1.1 201 Created]\nJSON: [\n  1,\n  2\n]\n"},
      {"verbose empty body", Level::verbose, 204, json(""),
       "Response: [HTTP/1.1 204 No Content]\nData: \n"},
      {"verbose no body", Level::verbose, 404, std::nullopt,
       "Response: [HTTP/1.1 404 Not Found]\n"},
      {"verbose text", Level::verbose, 503, json("down for maintenance"),
       "Response: [HTTP/1.1 503 Service Unavailable]\nData: down for maintenance\n"},
      {"verbose bare JSON scalar", Level::verbose, 200, json("42"),
       "Response: [HTTP/1.1 200 Ok]\nData: 42\n"},
      {"verbose not UTF-8", Level::verbose, 200, Data{0xff, 0xfe, 0x80},
       "Response: [HTTP/1.1 200 Ok]\n"},
      {"verbose unknown code", Level::verbose, 299, json("{}"),
       "Response: [HTTP/1.1 299 Success]\nJSON: {}\n"},
      {"info", Level::info, 200, json(R"({"a":1})"), "Response: 200\n"},
      {"error", Level::error, 500, json(R"({"a":1})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleLogger logger(c.level);
    EXPECT_EQ(captured([&] { logger.log(response(c.status), c.data); }), c.expected);
  }
}

TEST(ConsoleLoggerTest, NonHttpResponsesAreNeverLogged) {
  const platform::URLResponse plain(*URL::parse("http://127.0.0.1/x"), "text/plain", 3);
  for (Level level : {Level::verbose, Level::info, Level::error}) {
    ConsoleLogger logger(level);
    EXPECT_EQ(captured([&] { logger.log(plain, platform::dataFromString("abc")); }), "");
  }
}

TEST(ConsoleLoggerTest, ErrorsPrintAtEveryLevel) {
  const std::error_code error = platform::URLErrorCode::timedOut;
  for (Level level : {Level::verbose, Level::info, Level::error}) {
    ConsoleLogger logger(level);
    EXPECT_EQ(captured([&] { logger.log(error); }), "Error: " + error.message() + "\n");
  }
}

TEST(ConsoleLoggerTest, CredentialsNeverReachTheConsole) {
  const std::string token = "5ecr3t-t0ken";
  ConsoleLogger logger(Level::verbose);
  auto authorized = request("POST");
  authorized.setValue("MobileAppToken " + token, "Authorization");
  authorized.setHTTPBody(platform::dataFromString(R"({"auth_token":")" + token + "\"}"));

  const std::string credential = nlohmann::json{
      {"device", {{"pelto_device_id", "d1"}}},
      {"auth_token", token},
      {"history",
       {{{"auth_token", token}}}}}.dump();
  const std::string output = captured([&] {
    logger.log(authorized);
    logger.log(response(200), platform::dataFromString(credential));
    // Not JSON (cut short), so printed as text: still masked.
    logger.log(response(200), platform::dataFromString(R"({"auth_token" : ")" + token +
                                                       R"(", "device": {"pelto)"));
    logger.log(response(200), platform::dataFromString(R"({"auth_token":)" + token));
  });
  EXPECT_EQ(output.find(token), std::string::npos) << output;
  EXPECT_EQ(output.find("MobileAppToken"), std::string::npos) << output;

  // The member is kept, with the mask in place of its value, at every depth.
  const auto jsonStart = output.find("JSON: ");
  ASSERT_NE(jsonStart, std::string::npos);
  const auto jsonEnd = output.find("\n}\n", jsonStart);
  const auto printed =
      nlohmann::json::parse(output.substr(jsonStart + 6, jsonEnd + 2 - jsonStart - 6));
  EXPECT_EQ(printed["auth_token"], ConsoleLogger::TOKEN_MASK);
  EXPECT_EQ(printed["history"][0]["auth_token"], ConsoleLogger::TOKEN_MASK);
  EXPECT_EQ(printed["device"]["pelto_device_id"], "d1");
  EXPECT_NE(output.find(R"(Data: {"auth_token" : "********", "device": {"pelto)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(R"(Data: {"auth_token":"********")"), std::string::npos) << output;
}

TEST(ConsoleLoggerTest, AUserAndPasswordInTheAddressNeverReachTheConsole) {
  const std::string secret = "s3cret";
  for (const auto* url : {"http://alice:s3cret@127.0.0.1:8080/mobile_apps/abc/devices",
                          "http://s3cret@127.0.0.1:8080/mobile_apps/abc/devices",
                          "http://alice%3As3cret:x@127.0.0.1:8080/mobile_apps/abc/devices"}) {
    SCOPED_TRACE(url);
    for (const Level level : {Level::verbose, Level::info}) {
      ConsoleLogger logger(level);
      const std::string output = captured([&] {
        logger.log(request("POST", url));
        logger.log(request("GET", url));
      });
      EXPECT_EQ(output.find(secret), std::string::npos) << output;
      EXPECT_EQ(output.find("alice"), std::string::npos) << output;
      EXPECT_NE(output.find("http://***@127.0.0.1:8080/mobile_apps/abc/devices"), std::string::npos)
          << output;
    }
  }
}

TEST(ConsoleLoggerTest, AHostileBodyNestedTooDeepIsPrintedAsTextWithoutACrash) {
  ConsoleLogger logger(Level::verbose);
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string output = captured([&] { logger.log(response(200), platform::dataFromString(deep)); });
  EXPECT_EQ(output.find("JSON: "), std::string::npos);
  EXPECT_NE(output.find("Data: [[["), std::string::npos);
}

TEST(ConsoleLoggerTest, MessagesOfConcurrentThreadsDoNotTear) {
  constexpr int THREADS = 4;
  constexpr int MESSAGES = 50;
  ConsoleLogger logger(Level::verbose);
  const std::string output = captured([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&logger, t] {
        const nlohmann::json body{{"pad", std::string(2000, static_cast<char>('a' + t))},
                                  {"thread", t}};
        const auto data = platform::dataFromString(body.dump());
        for (int i = 0; i < MESSAGES; ++i) logger.log(response(200), data);
      });
    }
    for (auto& thread : threads) thread.join();
  });
  // The response line and the body are two messages, so other threads may come between them;
  // the four lines of one JSON message must stay together.
  std::istringstream lines(output);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(THREADS * MESSAGES * 5));
  int responses = 0;
  int bodies = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "Response: [HTTP/1.1 200 Ok]") {
      ++responses;
      continue;
    }
    ASSERT_EQ(all[i], "JSON: {");
    ASSERT_LT(i + 3, all.size());
    const char letter = all[i + 1].size() > 10 ? all[i + 1][10] : '?';
    ASSERT_EQ(all[i + 1], "  \"pad\": \"" + std::string(2000, letter) + "\",");
    ASSERT_EQ(all[i + 2], "  \"thread\": " + std::to_string(letter - 'a'));
    ASSERT_EQ(all[i + 3], "}");
    ++bodies;
    i += 3;
  }
  EXPECT_EQ(responses, THREADS * MESSAGES);
  EXPECT_EQ(bodies, THREADS * MESSAGES);
}

}  // namespace
}  // namespace pelto
