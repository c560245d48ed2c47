// SPDX-License-Identifier: MIT
// Fault injection of pelto-service: each misbehaviour as a client on loopback sees it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ServiceProcess.hpp"

namespace pelto::test {
namespace {

using nlohmann::json;

// Checks only the shape of each UTF-8 sequence: a valid lead byte followed by the right number of
// 10xxxxxx continuation bytes. Overlong forms, surrogates and code points above U+10FFFF are not
// rejected. For example, 0xC3 0xA9 passes because 0xC3 >> 5 is 6, giving length 2, and 0xA9 >> 6
// is 2.
bool validUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Lead byte patterns are 0xxxxxxx for 1, 110xxxxx for 2, 1110xxxx for 3 and 11110xxx for 4. A
    // continuation byte in lead position, or 0xF8 and above, gives 0, which makes the text
    // invalid.
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xe  ? 3
                               : (c >> 3) == 0x1e ? 4
                                                  : 0;
    // Also rejects a sequence cut off by the end of the text, where the lead byte announces more
    // bytes than remain.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

// Each test gets a fresh service process and a device registered under app "abc". The inbox path
// derived from that device is what the "/messages$" fault patterns are meant to match.
class PeltoServiceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before the body runs, printing why the process did not come
    // up.
    ASSERT_TRUE(service.started()) << service.startError();
    auto registered = service.registerDevice("abc");
    ASSERT_TRUE(registered);
    credential = *registered;
    inboxPath = "/mobile_apps/abc/devices/" + credential.deviceId + "/messages";
  }

  // Opens a new client for each call, so a fault that breaks one connection cannot affect the next
  // request. Tests pass a short read time-out to turn a long delay into a client-side error.
  httplib::Result getInbox(std::chrono::milliseconds readTimeout = std::chrono::seconds(10)) {
    auto cli = service.client(readTimeout);
    return cli.Get(inboxPath.c_str(), ServiceProcess::authorization(credential.authToken));
  }

  // Returns null JSON when the log cannot be read or is empty. Indexing that non-const null with
  // ["fault"] turns it into an empty object and yields null, so the following EXPECT fails rather
  // than throwing.
  json lastLogEntry() {
    const auto log = service.requests();
    return log && !log->empty() ? log->back() : json();
  }

  ServiceProcess service;
  ServiceProcess::Credential credential;
  std::string inboxPath;
};

TEST_F(PeltoServiceFaultTest, StatusFaultAnswersForTheNextNMatchingRequestsOnly) {
  ASSERT_TRUE(service.addFault({{"kind", "status"},
                                {"method", "get"},
                                {"path", "/messages$"},
                                {"times", 2},
                                {"status", 503},
                                {"body", {{"error", "maintenance"}}}}));
  // A request that does not match leaves the fault armed.
  auto cli = service.client();
  const auto push =
      cli.Post(("/mobile_apps/abc/devices/" + credential.deviceId + "/push_registration").c_str(),
               ServiceProcess::authorization(credential.authToken),
               R"({"device":{"push_token":"t"}})", "application/json");
  ASSERT_TRUE(push);
  EXPECT_EQ(push->status, 200);

  // The two matching GETs use up the fault's times of 2, and each is logged as answered by the
  // status fault.
  for (int i = 0; i < 2; ++i) {
    const auto res = getInbox();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body), json({{"error", "maintenance"}}));
    EXPECT_EQ(lastLogEntry()["fault"], "status");
  }
  // The third GET passes through to the real handler because the fault is spent.
  const auto after = getInbox();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  const auto faults = service.adminGet("/_admin/faults");
  ASSERT_TRUE(faults);
  // The spent fault is still listed at index 0, with its counters showing it fired exactly twice.
  EXPECT_EQ((*faults)[0]["remaining"], 0);
  EXPECT_EQ((*faults)[0]["hits"], 2);
}

// Faults with no kind, path or times match any request and are used up after one hit. The first
// GET therefore gets the first fault's 401, and only the second GET reaches the 429.
TEST_F(PeltoServiceFaultTest, FaultsApplyInTheOrderTheyWereArmed) {
  ASSERT_TRUE(service.addFault({{"status", 401}}));
  ASSERT_TRUE(service.addFault({{"status", 429}}));
  const auto first = getInbox();
  const auto second = getInbox();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 401);
  EXPECT_EQ(second->status, 429);
  ASSERT_TRUE(service.addFault({{"status", 500}, {"times", 5}}));
  // Clearing removes the still-armed five-times 500 before it ever fires, so the next GET is
  // answered normally.
  ASSERT_TRUE(service.clearFaults());
  const auto cleared = getInbox();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
}

TEST_F(PeltoServiceFaultTest, DropClosesTheConnectionWithoutAnAnswer) {
  ASSERT_TRUE(service.addFault({{"kind", "drop"}, {"path", "/messages$"}}));
  const auto dropped = getInbox();
  // A dropped connection means no httplib response at all; the client reports it as a read error.
  EXPECT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), httplib::Error::Read);
  const json entry = lastLogEntry();
  EXPECT_EQ(entry["fault"], "drop");
  // The log records status 0 for a drop because no status line was ever sent.
  EXPECT_EQ(entry["status"], 0);
  const auto next = getInbox();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// With less body than Content-Length promises, httplib treats the read as failed and returns no
// response.
TEST_F(PeltoServiceFaultTest, TruncateSendsLessBodyThanAnnounced) {
  ASSERT_TRUE(service.addFault({{"kind", "truncate"}}));
  const auto truncated = getInbox();
  EXPECT_FALSE(truncated);
  EXPECT_EQ(lastLogEntry()["fault"], "truncate");
}

// The three faults fire in arming order: garbage, non_utf8 with its default status, then non_utf8
// with 403.
TEST_F(PeltoServiceFaultTest, GarbageAndNonUtf8BodiesCarryTheChosenStatus) {
  ASSERT_TRUE(service.addFault({{"kind", "garbage"}}));
  ASSERT_TRUE(service.addFault({{"kind", "non_utf8"}}));
  ASSERT_TRUE(service.addFault({{"kind", "non_utf8"}, {"status", 403}}));

  const auto garbage = getInbox();
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 200);
  EXPECT_FALSE(garbage->body.empty());
  EXPECT_TRUE(validUtf8(garbage->body));
  // Parsing with exceptions disabled returns a discarded value instead of throwing, which shows
  // the garbage is valid text but not JSON.
  EXPECT_TRUE(json::parse(garbage->body, nullptr, false).is_discarded());

  // Consumes the two non_utf8 faults in turn, expecting their statuses in arming order.
  for (int status : {200, 403}) {
    const auto bytes = getInbox();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->status, status);
    EXPECT_FALSE(bytes->body.empty());
    EXPECT_FALSE(validUtf8(bytes->body));
  }
  // The log keeps the invalid body readable as JSON text.
  const auto log = service.requests();
  ASSERT_TRUE(log);
  // The last entry belongs to the 403 fault, showing the log still holds a readable record for a
  // body that is not valid UTF-8.
  EXPECT_EQ(log->back()["status"], 403);
}

TEST_F(PeltoServiceFaultTest, LargeSendsAJsonBodyOfTheChosenSize) {
  // Each iteration arms a fresh single-use fault. 15 is the smallest size this file uses; size 14
  // is refused in the invalid-fault test.
  for (const std::int64_t size : {15, 200'000}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(service.addFault({{"kind", "large"}, {"size", size}}));
    const auto large = getInbox();
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 200);
    // ASSERT_EQ stops the iteration on a wrong length, before the body is parsed.
    ASSERT_EQ(large->body.size(), static_cast<std::size_t>(size));
    const auto parsed = json::parse(large->body, nullptr, false);
    ASSERT_TRUE(parsed.is_object());
    // The padding must be only 'x' characters. find_first_not_of also returns npos for an empty
    // string.
    EXPECT_EQ(parsed["padding"].get<std::string>().find_first_not_of('x'), std::string::npos);
  }
  EXPECT_EQ(lastLogEntry()["fault"], "large");
}

TEST_F(PeltoServiceFaultTest, DelayHoldsTheAnswerThenServesItNormally) {
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"delay_ms", 50}}));
  const auto delayed = getInbox();
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 200);
  EXPECT_EQ(lastLogEntry()["fault"], "delay");

  // A delay beyond the client's read time-out reaches it as a time-out.
  ASSERT_TRUE(service.addFault({{"kind", "delay"}, {"delay_ms", 5000}}));
  // A 200 ms read time-out against a 5000 ms delay makes httplib give up and report a read error.
  const auto timedOut = getInbox(std::chrono::milliseconds(200));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error(), httplib::Error::Read);
}

TEST_F(PeltoServiceFaultTest, DelayCombinesWithAnotherKind) {
  // delay_ms is accepted alongside kind "status": the 502 still arrives after the delay.
  ASSERT_TRUE(service.addFault({{"kind", "status"}, {"status", 502}, {"delay_ms", 20}}));
  const auto res = getInbox();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
}

TEST_F(PeltoServiceFaultTest, InvalidFaultsAreRefusedAndAdminIsNeverFaulted) {
  // Every entry must be refused by addFault. They are: an unknown kind, a path "(", zero times,
  // status 42, a negative delay, large sizes just below and above the sizes used elsewhere, a
  // non-string method, and an array in place of an object.
  const json invalid[] = {
      {{"kind", "explode"}},
      {{"path", "("}},
      {{"times", 0}},
      {{"status", 42}},
      {{"delay_ms", -1}},
      {{"kind", "large"}, {"size", 14}},
      {{"kind", "large"}, {"size", (1LL << 30) + 1}},
      {{"method", 3}},
      json::array({{{"kind", "drop"}}}),
  };
  for (const auto& fault : invalid) {
    SCOPED_TRACE(fault.dump());
    EXPECT_FALSE(service.addFault(fault));
  }
  auto cli = service.client();
  // Posts malformed JSON straight to the admin endpoint, bypassing the helper, to check that it
  // answers 400.
  const auto notJson = cli.Post("/_admin/faults", "{", "application/json");
  ASSERT_TRUE(notJson);
  EXPECT_EQ(notJson->status, 400);

  // The drop fault has no path, so it matches any request. The state, health and fault-list admin
  // calls still succeed, and remaining stays at 3, showing admin traffic neither triggers nor
  // consumes faults.
  ASSERT_TRUE(service.addFault({{"kind", "drop"}, {"times", 3}}));
  EXPECT_TRUE(service.state());
  EXPECT_TRUE(service.adminGet("/_admin/health"));
  const auto faults = service.adminGet("/_admin/faults");
  ASSERT_TRUE(faults);
  ASSERT_EQ(faults->size(), 1U);
  EXPECT_EQ((*faults)[0]["remaining"], 3);
}

}  // namespace
}  // namespace pelto::test
