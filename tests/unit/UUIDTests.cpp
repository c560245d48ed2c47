// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/UUID.hpp"

using pelto::platform::UUID;

TEST(UUID, RandomIsVersion4InUpperCase8_4_4_4_12Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto text = UUID::random().uuidString();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        ASSERT_EQ(text[p], '-') << text;
      } else {
        ASSERT_TRUE((text[p] >= '0' && text[p] <= '9') || (text[p] >= 'A' && text[p] <= 'F'))
            << text;
      }
    }
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUID, ParsesEitherCaseAndRejectsMalformedText) {
  const auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const auto random = UUID::random();
  EXPECT_EQ(UUID::fromString(random.uuidString()), random);
  for (const char* text :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"}) {
    EXPECT_FALSE(UUID::fromString(text)) << text;
  }
}
