// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "pelto/MessageCollection.hpp"

using nlohmann::json;
using pelto::Message;
using pelto::MessageCollection;

namespace {

json validMessage(const std::string& uid) {
  return {{"message_uid", uid},
          {"title", "Title"},
          {"subtitle", "Sub"},
          {"detail", "Detail"},
          {"read_status", 0},
          {"images", {{"icon", "i.png"}, {"main", "m.png"}, {"other", "dropped"}}},
          {"extra_data", {{"k", {1, 2}}}},
          {"ignored", true}};
}

}  // namespace

TEST(Message, ReadsEveryFieldFromAValidObject) {
  const auto message = Message::fromJSON(validMessage("m1"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message_uid, "m1");
  EXPECT_EQ(message->icon_image, "i.png");
  EXPECT_EQ(message->main_image, "m.png");
  EXPECT_EQ(message->title, "Title");
  EXPECT_EQ(message->subtitle, "Sub");
  EXPECT_EQ(message->detail, "Detail");
  EXPECT_EQ(message->read_status, 0);
  EXPECT_EQ(message->extra_data, json({{"k", {1, 2}}}));
}

TEST(Message, RequiresEveryMemberWithItsType) {
  const struct {
    const char* why;
    json::json_pointer pointer;
    json replacement;  // discarded = remove the member
  } cases[] = {
      {"no subtitle", json::json_pointer("/subtitle"), json(json::value_t::discarded)},
      {"null title", json::json_pointer("/title"), nullptr},
      {"numeric uid", json::json_pointer("/message_uid"), 7},
      {"read_status as text", json::json_pointer("/read_status"), "1"},
      {"read_status too large", json::json_pointer("/read_status"), 1e300},
      {"read_status above int64", json::json_pointer("/read_status"), 18446744073709551615u},
      {"no main image", json::json_pointer("/images/main"), json(json::value_t::discarded)},
      {"icon not a string", json::json_pointer("/images/icon"), false},
      {"images not an object", json::json_pointer("/images"), json::array()},
      {"no extra_data", json::json_pointer("/extra_data"), json(json::value_t::discarded)},
      {"extra_data a list", json::json_pointer("/extra_data"), json::array({1})},
  };
  for (const auto& c : cases) {
    json object = validMessage("m");
    if (c.replacement.is_discarded()) {
      object[c.pointer.parent_pointer()].erase(c.pointer.back());
    } else {
      object[c.pointer] = c.replacement;
    }
    EXPECT_FALSE(Message::fromJSON(object)) << c.why;
  }
  EXPECT_FALSE(Message::fromJSON(json::array()));
}

TEST(Message, TakesStringsAsTheyAreAndNumbersAsIntegers) {
  json object = validMessage("m");
  object["title"] = "";
  object["read_status"] = 1;
  object["extra_data"] = json::object();
  auto message = Message::fromJSON(object);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->title, "");
  EXPECT_EQ(message->read_status, 1);
  EXPECT_EQ(message->extra_data, json::object());
  object["read_status"] = 2.9;
  EXPECT_EQ(Message::fromJSON(object)->read_status, 2);
  object["read_status"] = -3;
  EXPECT_EQ(Message::fromJSON(object)->read_status, -3);
}

TEST(MessageCollection, KeepsValidMessagesInOrderAndSkipsTheRest) {
  EXPECT_TRUE(MessageCollection({}).messages.empty());
  json second = validMessage("m2");
  second.erase("subtitle");
  const MessageCollection collection({validMessage("m1"), second, validMessage("m3"), json(5)});
  ASSERT_EQ(collection.messages.size(), 2u);
  EXPECT_EQ(collection.messages[0].message_uid, "m1");
  EXPECT_EQ(collection.messages[1].message_uid, "m3");
}
