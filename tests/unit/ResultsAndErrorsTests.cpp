// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "http/ResourceResult.hpp"
#include "platform/URLError.hpp"

namespace pelto {
namespace {

TEST(PeltoError, DescriptionsAndPlatformForm) {
  struct Case {
    PeltoError error;
    int code;
    const char* description;
  };
  const Case cases[] = {
      {PeltoError::authFailed("bad token"), 0, "Authentication failed: bad token"},
      {PeltoError::other("boom"), 1, "Error: boom"},
      {PeltoError::noCredentials(), 2, "There are no available credentials"},
      {PeltoError::noPushToken(), 3, "There is no push token available"},
      {PeltoError::noEvents(), 4, "There are no events to track"},
      {PeltoError::tooManyEventTypes(), 5, "Too many types of events - can only handle one type at a time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(), c.description);
    std::error_code ec = c.error.errorCode();
    EXPECT_STREQ(ec.category().name(), "PeltoPush.PeltoError");
    EXPECT_EQ(ec.value(), c.code);
  }
}

// Each ResourceError factory is checked twice: `code()` cast to int and `errorCode().value()` must
// agree. For example, `unreachable()` gives 4 on both. The category name is also fixed.
TEST(ResourceError, CodesAndCategory) {
  const std::pair<ResourceError, int> cases[] = {
      {ResourceError::invalidResponse(404, ""), 0}, {ResourceError::couldNotParse({}), 1},
      {ResourceError::other(), 2},                 {ResourceError::unauthorized(), 3},
      {ResourceError::unreachable(), 4},           {ResourceError::noData(), 5},
  };
  // The structured binding reads each pair as one error plus the ordinal it must report.
  // Reordering the enum changes every later ordinal and fails these rows.
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(static_cast<int>(error.code()), code);
    EXPECT_EQ(error.errorCode().value(), code);
    EXPECT_STREQ(error.errorCode().category().name(), "PeltoPush.ResourceError");
  }
}

// `toPeltoResult` maps every ResourceError onto a PeltoError. Only `invalidResponse` with status
// 401 becomes `authFailed`, and its body alone becomes the reason. Every other row becomes
// `other`, with a reason text that `description()` prefixes with "Error: ". For example, 404 with
// body "Not Found" gives reason "[HTTP 404]: Not Found". A 400 with an empty body still keeps the
// bracketed status and the trailing ": ".
TEST(ResultConversion, FailuresBecomeReasonsWithExactTexts) {
  // This is built from the platform URL error category. The `other(error)` row then shows that the
  // wrapped `error_code` is rendered into the reason with its domain, its code and its message
  // text.
  const std::error_code refused = platform::make_error_code(platform::URLErrorCode::cannotConnectToHost);
  struct Case {
    ResourceError error;
    PeltoError::Code code;
    std::string reason;
    std::string description;
  };
  const Case cases[] = {
      {ResourceError::invalidResponse(404, "Not Found"), PeltoError::Code::other, "[HTTP 404]: Not Found",
       "Error: [HTTP 404]: Not Found"},
      {ResourceError::invalidResponse(400, ""), PeltoError::Code::other, "[HTTP 400]: ", "Error: [HTTP 400]: "},
      {ResourceError::invalidResponse(401, ""), PeltoError::Code::authFailed, "", "Authentication failed: "},
      {ResourceError::invalidResponse(401, "expired"), PeltoError::Code::authFailed, "expired",
       "Authentication failed: expired"},
      {ResourceError::unreachable(), PeltoError::Code::other, "unreachable", "Error: unreachable"},
      {ResourceError::noData(), PeltoError::Code::other, "noData", "Error: noData"},
      {ResourceError::unauthorized(), PeltoError::Code::other, "unauthorized", "Error: unauthorized"},
      {ResourceError::other(), PeltoError::Code::other, "other(nil)", "Error: other(nil)"},
      {ResourceError::couldNotParse({1, 2, 3}), PeltoError::Code::other, "couldNotParse(data: 3 bytes)",
       "Error: couldNotParse(data: 3 bytes)"},
      {ResourceError::other(refused), PeltoError::Code::other,
       "other(Error Domain=pelto.platform.URLError Code=-1004 \"Could not connect to the server.\")",
       "Error: other(Error Domain=pelto.platform.URLError Code=-1004 \"Could not connect to the server.\")"},
  };
  for (const auto& c : cases) {
    // `int` is only a payload type here. A failure result never carries a value, so this loop
    // tests just the error conversion.
    auto converted = toPeltoResult(ResourceResult<int>::failure(c.error));
    ASSERT_TRUE(converted.isFailure());
    // Streaming the reason names the failing row when the code comparison fails.
    EXPECT_EQ(converted.error().code(), c.code) << c.reason;
    EXPECT_EQ(converted.error().reason(), c.reason);
    EXPECT_EQ(converted.error().description(), c.description);
  }
}

// Success values pass through as they are. This includes `NoResult`, which is used where a call
// returns no payload and is built from empty braces.
TEST(ResultConversion, SuccessPassesTheValueUnchanged) {
  auto converted = toPeltoResult(ResourceResult<std::string>::success("value"));
  ASSERT_TRUE(converted.isSuccess());
  EXPECT_EQ(converted.value(), "value");
  auto empty = toPeltoResult(ResourceResult<NoResult>::success({}));
  EXPECT_TRUE(empty.isSuccess());
}

}  // namespace
}  // namespace pelto
