// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/Value.hpp"

using pelto::platform::Data;
using pelto::platform::Value;
using nlohmann::json;

namespace {

Value::Date date(std::int64_t milliseconds) {
  return pelto::platform::dateFromMillisecondsSince1970(milliseconds);
}

}  // namespace

TEST(Value, KeepsTypeAndContent) {
  EXPECT_EQ(Value().type(), Value::Type::string);
  EXPECT_EQ(*Value("text").stringIf(), "text");
  EXPECT_EQ(*Value(7).integerIf(), 7);
  EXPECT_EQ(*Value(std::uint16_t{7}).integerIf(), 7);
  EXPECT_EQ(*Value(2.5).realIf(), 2.5);
  EXPECT_TRUE(*Value(true).booleanIf());
  EXPECT_EQ(*Value(date(1500)).dateIf(), date(1500));
  EXPECT_EQ(*Value(Data{1, 2}).dataIf(), (Data{1, 2}));
  EXPECT_EQ(Value(Value::Array{1, "a"}).arrayIf()->size(), 2u);
  EXPECT_EQ(Value(Value::Dictionary{{"k", 1}}).dictionaryIf()->at("k"), Value(1));
  // Asking for another type gives nothing rather than a conversion.
  EXPECT_EQ(Value(1).stringIf(), nullptr);
  EXPECT_EQ(Value("1").integerIf(), nullptr);
  EXPECT_EQ(Value(true).integerIf(), nullptr);
}

TEST(Value, EqualityComparesTypeAndContent) {
  EXPECT_EQ(Value(Value::Dictionary{{"a", Value::Array{1, 2.0, "x"}}}),
            Value(Value::Dictionary{{"a", Value::Array{1, 2.0, "x"}}}));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(date(1)), Value(1.0));
  EXPECT_NE(Value(Value::Array{}), Value(Value::Dictionary{}));
  EXPECT_NE(Value(Value::Dictionary{{"a", 1}}), Value(Value::Dictionary{{"a", 2}}));
}

TEST(Value, ConvertsToAndFromJSON) {
  json document = json::parse(R"({"s":"é","i":-3,"u":5,"r":0.25,"b":false,
                                   "a":[1,"two",[true]],"o":{"nested":{}}})");
  auto value = Value::fromJSON(document);
  ASSERT_TRUE(value);
  const auto& d = *value->dictionaryIf();
  EXPECT_EQ(d.at("s"), Value("é"));
  EXPECT_EQ(d.at("i"), Value(-3));
  EXPECT_EQ(d.at("u"), Value(5));
  EXPECT_EQ(d.at("r"), Value(0.25));
  EXPECT_EQ(d.at("b"), Value(false));
  EXPECT_EQ(d.at("a"), Value(Value::Array{1, "two", Value::Array{true}}));
  EXPECT_EQ(d.at("o"), Value(Value::Dictionary{{"nested", Value::Dictionary{}}}));
  EXPECT_EQ(value->toJSON(), document);
}

TEST(Value, FromJSONRefusesNullAnywhereAndWidensHugeUnsigned) {
  for (const char* text : {"null", "[1,null]", R"({"a":{"b":null}})"}) {
    EXPECT_FALSE(Value::fromJSON(json::parse(text))) << text;
  }
  EXPECT_FALSE(Value::fromJSON(json::binary({1, 2})));
  auto huge = Value::fromJSON(json(std::numeric_limits<std::uint64_t>::max()));
  ASSERT_TRUE(huge && huge->isReal());
  EXPECT_EQ(*huge->realIf(), 18446744073709551615.0);
}

TEST(Value, ToJSONRefusesWhatJSONCannotHold) {
  const Value refused[] = {
      Value(date(0)),
      Value(Data{1}),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(std::string("\xC3\x28")),  // invalid UTF-8
      Value(Value::Array{1, Value(Data{})}),
      Value(Value::Dictionary{{"ok", 1}, {"when", date(5)}}),
      Value(Value::Dictionary{{std::string("\xFF"), 1}}),
  };
  for (const auto& value : refused) EXPECT_FALSE(value.toJSON());
}
