// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "pelto/platform/URL.hpp"
#include "pelto/platform/URLRequest.hpp"

using pelto::platform::URL;
using pelto::platform::URLRequest;

TEST(URL, ParsesComponents) {
  auto url = URL::parse("HTTPS://User@Example.COM:8443/mobile_apps/x?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/mobile_apps/x");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_EQ(url->absoluteString(), "https://User@example.com:8443/mobile_apps/x?q=1#f");
}

TEST(URL, ParsesIPv6AndDefaultPorts) {
  auto v6 = URL::parse("http://[::1]:8080/a");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->absoluteString(), "http://[::1]:8080/a");
  EXPECT_EQ(URL::parse("https://h")->effectivePort(), 443);
  EXPECT_EQ(URL::parse("http://h")->effectivePort(), 80);
}

TEST(URL, RejectsMalformedText) {
  for (const char* text : {"", "no-scheme", "://host", "http://", "http://host:99999/", "http://host:12x/",
                           "http://ho st/", "1http://host/", "http://[::1/"}) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

// A colon inside an unbracketed host used to be kept in the host when an empty port followed
// ("a:b:" -> host "a:b"), and the printed URL then read ":b" as a port: the URL sent was not the
// one parsed. Such hosts are refused; an empty port alone still reads as no port.
TEST(URL, RefusesAColonInAnUnbracketedHostSoThatWhatIsPrintedParsesBack) {
  for (const char* text : {"http://a:b:/", "http://a::", "http://user@a:b:80/x", "http://120.0:1.0ttp://1"}) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
  for (const char* text : {"http://h:/p", "http://[::1]:/p", "http://user:pw@h:8080/p?q=a:b#c:d", "http://h/a:b"}) {
    SCOPED_TRACE(text);
    const auto url = URL::parse(text);
    ASSERT_TRUE(url);
    const auto again = URL::parse(url->absoluteString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->host(), url->host());
    EXPECT_EQ(again->port(), url->port());
    EXPECT_EQ(again->absoluteString(), url->absoluteString());
  }
  EXPECT_EQ(URL::parse("http://h:/p")->absoluteString(), "http://h/p");
}

TEST(URL, AppendsPathComponents) {
  struct Case {
    const char* base;
    const char* component;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h/mobile_apps", "/abc/devices", "https://h/mobile_apps/abc/devices"},
      {"https://h/mobile_apps", "/abc/devices/def/events", "https://h/mobile_apps/abc/devices/def/events"},
      {"https://h/mobile_apps/", "/abc", "https://h/mobile_apps/abc"},
      {"https://h/mobile_apps", "abc", "https://h/mobile_apps/abc"},
      {"http://127.0.0.1:8080", "/abc", "http://127.0.0.1:8080/abc"},
      {"https://h/m", "/a b/%/é", "https://h/m/a%20b/%25/%C3%A9"},
      {"https://h/m?x=1", "/a", "https://h/m/a?x=1"},
      {"https://h/m", "", "https://h/m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URL::parse(c.base)->appendingPathComponent(c.component).absoluteString(), c.expected)
        << c.base << " + " << c.component;
  }
  EXPECT_EQ(URL::parse("https://h/m")->appendingPathComponent("/a b").path(), "/m/a b");
}

TEST(URL, LogFormMasksUserAndPasswordAndTheWireFormKeepsThem) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"http://user:s3cret@host:8080/mobile_apps?q=1#f", "http://***@host:8080/mobile_apps?q=1#f"},
      {"https://user@host/a", "https://***@host/a"},
      {"http://:s3cret@host/", "http://***@host/"},
      {"http://us%40er:s3%3Acr%2Fet@host/a", "http://***@host/a"},
      {"http://user:s3@cret@host/a", "http://***@host/a"},  // a raw "@" in the password
      {"http://user:s3cret@[::1]:80/", "http://***@[::1]:80/"},
      {"http://host/a@b?mail=x@y", "http://host/a@b?mail=x@y"},  // no user-info: nothing to mask
      {"http://127.0.0.1:8080/mobile_apps", "http://127.0.0.1:8080/mobile_apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->redactedAbsoluteString(), c.redacted);
    EXPECT_EQ(url->absoluteString(), c.text);  // what is sent keeps the user-info
  }
}

TEST(URL, UnparsedTextLosesEverythingThatCouldBeUserInfo) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"http://user:s3 cret@host/", "http://***@host/"},  // refused by the parser (blank)
      {"http://user:s3/cret@host/", "http://***@host/"},
      {"http://user:s3#cret@host/", "http://***@host/"},
      {"user:s3cret@host", "***@host"},
      {"http://host:99999/", "http://host:99999/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pelto::platform::redactUserInfo(c.text), c.redacted) << c.text;
  }
}

TEST(URLRequest, DefaultsAndHeaderFields) {
  URLRequest request(*URL::parse("http://h/"));
  EXPECT_EQ(request.httpMethod(), "GET");
  EXPECT_EQ(static_cast<int>(request.cachePolicy()), 0);
  EXPECT_EQ(request.timeoutInterval().count(), 60.0);
  EXPECT_TRUE(request.allHTTPHeaderFields().empty());
  EXPECT_FALSE(request.httpBody());

  request.setValue("a", "Authorization");
  request.setValue("b", "authorization");
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(request.value("AUTHORIZATION"), "b");
  request.addValue("c", "Authorization");
  EXPECT_EQ(request.value("Authorization"), "b, c");
  request.setValue(std::nullopt, "Authorization");
  EXPECT_FALSE(request.value("Authorization"));
}

TEST(URLRequest, PropertiesTravelWithCopies) {
  URLRequest request(*URL::parse("http://h/"));
  EXPECT_FALSE(request.property("handled"));
  request.setProperty(true, "handled");
  URLRequest copy = request;
  ASSERT_TRUE(copy.property("handled"));
  EXPECT_EQ(std::get<bool>(*copy.property("handled")), true);
  copy.removeProperty("handled");
  EXPECT_FALSE(copy.property("handled"));
  EXPECT_TRUE(request.property("handled"));
}
