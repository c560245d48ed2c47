// SPDX-License-Identifier: MIT
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/URLError.hpp"
#include "platform/CurlEngine.hpp"

namespace pelto::platform::detail {
namespace {

// Each row maps a curl code, an errno and an offline flag to a URLErrorCode value. Connect
// failures split on errno: refused and host unreachable give -1004, while network unreachable or
// down give -1009. The offline flag turns connect and resolve failures into -1009, but not
// timeouts.
TEST(URLErrorMappingTest, CurlCodesMapToURLErrorCodes) {
  struct Case {
    CURLcode curl;
    int osErrno;
    bool offline;
    int expected;
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, false, -1001},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, -1004},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, false, -1004},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, false, -1009},
      {CURLE_COULDNT_CONNECT, ENETDOWN, false, -1009},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, true, -1009},
      {CURLE_COULDNT_RESOLVE_HOST, 0, false, -1003},
      {CURLE_COULDNT_RESOLVE_HOST, 0, true, -1009},
      {CURLE_RECV_ERROR, ECONNRESET, false, -1005},
      {CURLE_SEND_ERROR, EPIPE, false, -1005},
      {CURLE_GOT_NOTHING, 0, false, -1005},
      {CURLE_PARTIAL_FILE, 0, false, -1005},
      {CURLE_SSL_CONNECT_ERROR, 0, false, -1200},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, -1202},
      {CURLE_ABORTED_BY_CALLBACK, 0, false, -999},
      {CURLE_WEIRD_SERVER_REPLY, 0, false, -1011},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, false, -1011},
      {CURLE_READ_ERROR, 0, false, -1021},
      {CURLE_OUT_OF_MEMORY, 0, false, -1},  // not in the table: the catch-all
      {CURLE_OPERATION_TIMEDOUT, ENETUNREACH, true, -1001},  // only connect failures mean offline
  };
  for (const auto& c : cases) {
    // curl's own text for the code names the failing row.
    SCOPED_TRACE(curl_easy_strerror(c.curl));
    EXPECT_EQ(static_cast<int>(urlErrorCodeForCurl(c.curl, c.osErrno, c.offline)), c.expected);
  }
}

TEST(URLErrorMappingTest, LoopbackHostsAreRecognised) {
  for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "api.localhost"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  // "127.example.com" is a name, not a numeric address, so it is not loopback.
  for (const char* host : {"example.com", "10.0.0.1", "127.example.com", "::2", ""}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(URLErrorMappingTest, NamesUnderInvalidNeverResolve) {
  // "invalid" matches as a whole name or as the last label, in any case, with or without a
  // trailing dot.
  for (const char* host : {"invalid", "api.peltopush.invalid", "x.INVALID", "x.invalid.", "Invalid."}) {
    EXPECT_TRUE(isNeverResolvedHost(host)) << host;
  }
  // "invalid" in the middle or as a prefix does not match, and neither does a bare ".".
  for (const char* host : {"notinvalid", "invalid.example.com", "x.invalidx", "127.0.0.1", "", "."}) {
    EXPECT_FALSE(isNeverResolvedHost(host)) << host;
  }
}

TEST(URLErrorMappingTest, CategoryCarriesTheCodesAndTheirTexts) {
  // URLErrorCode converts implicitly to `std::error_code` in its own category and carries its
  // message text.
  std::error_code timedOut = URLErrorCode::timedOut;
  EXPECT_EQ(timedOut.value(), -1001);
  EXPECT_STREQ(timedOut.category().name(), "pelto.platform.URLError");
  EXPECT_EQ(timedOut.message(), "The request timed out.");
  EXPECT_EQ(std::error_code(URLErrorCode::unknown).value(), -1);
  // `unknown` is -1 and still has a non-empty message.
  EXPECT_FALSE(std::error_code(URLErrorCode::unknown).message().empty());
}

}  // namespace
}  // namespace pelto::platform::detail
