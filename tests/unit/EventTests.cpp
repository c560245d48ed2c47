// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <map>

#include "api/APIDefinition.hpp"
#include "model/Event.hpp"
#include "store/EventCollection.hpp"
#include "model/JSONParser.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/UUID.hpp"
#include "support/ScopedEnv.hpp"

using nlohmann::json;
using pelto::Event;
using pelto::EventCollection;
using pelto::TrackedEventType;
using pelto::platform::Date;
using pelto::platform::dateFromMillisecondsSince1970;
using pelto::platform::Value;

namespace {

// Covers the event model: TrackedEventType conversions, Event construction, equality and its two
// encodings, and EventCollection's stored form. encodeJSON gives the sent shape, with an ISO
// timestamp string and "attributes". attributes() gives a Value dictionary with a Date timestamp
// and "properties", which fromAttributes reads back. The tests pin down which properties survive
// each path and which stored maps are rejected outright. kWhen is a fixed instant shared across
// the tests so that expected timestamps can be written exactly.
const Date kWhen = dateFromMillisecondsSince1970(1523023509123);  // 2018-04-06T14:05:09.123Z

}  // namespace

TEST(TrackedEventType, ConvertsNamesExactlyAndRawValuesStrictly) {
  const struct {
    const char* name;
    TrackedEventType expected;
  } names[] = {
      {"launch", TrackedEventType::launch},       {"clickthru", TrackedEventType::clickthru},
      {"undefined", TrackedEventType::undefined}, {"", TrackedEventType::undefined},
      {"CLICKTHRU", TrackedEventType::undefined}, {"Launch", TrackedEventType::undefined},
      {"launch ", TrackedEventType::undefined}};
  for (const auto& c : names) {
    EXPECT_EQ(TrackedEventType::convert(c.name), c.expected) << c.name;
  }
  // Raw values 0, 1 and 2 map to undefined, launch and clickthru. Any other value gives an empty
  // result instead of falling back to undefined, unlike convert.
  EXPECT_EQ(TrackedEventType::fromRawValue(0), TrackedEventType::undefined);
  EXPECT_EQ(TrackedEventType::fromRawValue(1), TrackedEventType::launch);
  EXPECT_EQ(TrackedEventType::fromRawValue(2), TrackedEventType::clickthru);
  for (int raw : {3, -1, std::numeric_limits<int>::max()}) {
    EXPECT_FALSE(TrackedEventType::fromRawValue(raw)) << raw;
  }
  EXPECT_EQ(TrackedEventType(TrackedEventType::undefined).name(), "undefined");
  EXPECT_EQ(TrackedEventType(TrackedEventType::launch).name(), "launch");
  EXPECT_EQ(TrackedEventType(TrackedEventType::clickthru).name(), "clickthru");
}

TEST(Event, NewEventsGetAnUpperCaseUUIDAndTheCurrentTime) {
  const auto before = pelto::platform::currentDate();
  const Event event(TrackedEventType::launch, json::object());
  const auto after = pelto::platform::currentDate();
  EXPECT_TRUE(pelto::platform::UUID::fromString(event.uuid()));
  // Parsing the uuid and printing it again must give the same text, which holds only if it was
  // already in the form uuidString writes.
  EXPECT_EQ(event.uuid(), pelto::platform::UUID::fromString(event.uuid())->uuidString());
  EXPECT_GE(event.timestamp(), before);
  EXPECT_LE(event.timestamp(), after);
  // Two events made one after the other must differ in uuid, so each construction draws a fresh
  // one.
  EXPECT_NE(event.uuid(), Event(TrackedEventType::launch, json::object()).uuid());
}

TEST(Event, JSONCarriesPropertiesAsAttributesAndAnISOTimestampWhateverTheZone) {
  const Event event(TrackedEventType::clickthru, "U-1", kWhen, {{"message_uid", "m7"}});
  // Kathmandu has a +05:45 offset and Los Angeles a negative one; the same instant must still
  // print as identical UTC text with milliseconds.
  for (const char* tz : {"UTC", "Asia/Kathmandu", "America/Los_Angeles"}) {
    pelto::test::ScopedEnv zone("TZ", tz);
    // Adopts the environment's locale so that encoding under a non-C locale is covered too; the C
    // locale is restored after the loop.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(event.encodeJSON(), json({{"uuid", "U-1"},
                                        {"type", "clickthru"},
                                        {"timestamp", "2018-04-06T14:05:09.123Z"},
                                        {"attributes", {{"message_uid", "m7"}}}}))
        << tz;
  }
  std::setlocale(LC_ALL, "C");
  // The stored form keeps the Date itself rather than text, and puts the properties under
  // "properties" where the sent form says "attributes".
  EXPECT_EQ(event.attributes(),
            (Value::Dictionary{{"uuid", "U-1"},
                               {"type", "clickthru"},
                               {"timestamp", kWhen},
                               {"properties", Value::Dictionary{{"message_uid", "m7"}}}}));
  // An undefined type is still encoded by its name, not left out.
  EXPECT_EQ(Event(TrackedEventType::undefined, "U-2", kWhen, json::object()).encodeJSON()["type"],
            "undefined");
}

TEST(Event, EqualityIsUUIDTypeAndTimestampOnly) {
  const Event base(TrackedEventType::launch, "U-1", kWhen, {{"a", 1}});
  // The properties differ, yet the events compare equal, so equality ignores them.
  EXPECT_EQ(base, Event(TrackedEventType::launch, "U-1", kWhen, {{"b", 2}}));
  EXPECT_NE(base, Event(TrackedEventType::launch, "U-2", kWhen, {{"a", 1}}));
  EXPECT_NE(base, Event(TrackedEventType::clickthru, "U-1", kWhen, {{"a", 1}}));
  EXPECT_NE(base, Event(TrackedEventType::launch, "U-1", kWhen + std::chrono::milliseconds(1),
                        {{"a", 1}}));
}

TEST(Event, RoundTripsThroughItsAttributes) {
  const json properties = {{"n", 1},
                           {"r", 2.5},
                           {"b", true},
                           {"s", "é"},
                           {"list", {1, "two", {{"three", 3}}}},
                           {"big", 18446744073709551615u}};
  const Event event(TrackedEventType::launch, "U-1", kWhen, properties);
  const auto back = Event::fromAttributes(event.attributes());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, event);
  EXPECT_EQ(back->eventType(), TrackedEventType::launch);
  EXPECT_EQ(back->timestamp(), kWhen);
  EXPECT_EQ(back->properties()["list"], properties["list"]);
  EXPECT_EQ(back->properties()["s"], "é");
  // The largest 64-bit unsigned value comes back readable as a double, so only double equality is
  // asserted for it.
  EXPECT_DOUBLE_EQ(back->properties()["big"].get<double>(), 18446744073709551615.0);
}

TEST(Event, ReadsAttributesStrictlyButAnyTypeName) {
  const Value::Dictionary valid{
      {"uuid", "U"}, {"type", "launch"}, {"timestamp", kWhen}, {"properties", Value::Dictionary{}}};
  // The valid map is the baseline; each broken case changes exactly one key of it, and any one
  // change must make decoding fail.
  ASSERT_TRUE(Event::fromAttributes(valid));
  const struct {
    const char* key;
    std::optional<Value> replacement;  // none = remove
  } broken[] = {
      {"uuid", std::nullopt},
      {"uuid", Value(7)},
      {"timestamp", std::nullopt},
      {"timestamp", Value("2018-04-06T14:05:09.123Z")},
      {"timestamp", Value(1.5)},
      {"properties", std::nullopt},
      {"properties", Value(Value::Array{})},
      {"type", std::nullopt},
      {"type", Value(1)},
  };
  for (const auto& c : broken) {
    auto attributes = valid;
    if (c.replacement) {
      attributes[c.key] = *c.replacement;
    } else {
      attributes.erase(c.key);
    }
    EXPECT_FALSE(Event::fromAttributes(attributes)) << c.key;
  }
  // A missing or non-string type is rejected, but any string is accepted, and unknown or wrongly
  // cased names become undefined.
  for (const char* name : {"undefined", "CLICKTHRU", "purchase", ""}) {
    auto attributes = valid;
    attributes["type"] = name;
    ASSERT_TRUE(Event::fromAttributes(attributes));
    EXPECT_EQ(Event::fromAttributes(attributes)->eventType(), TrackedEventType::undefined) << name;
  }
}

TEST(Event, DropsPropertiesThatCouldNotBeSentOrStored) {
  const json properties = {{"ok", "x"},
                           {"bad utf8", std::string("\xC3\x28")},
                           {std::string("\xFF"), 1},
                           {"nan", std::numeric_limits<double>::quiet_NaN()},
                           {"blob", json::binary({1, 2})},
                           {"nothing", nullptr}};
  const Event event(TrackedEventType::launch, "U", kWhen, properties);
  // Invalid UTF-8 in a value or a key, NaN and binary data are removed at construction; null stays
  // because JSON can carry it.
  EXPECT_EQ(event.properties(), json({{"ok", "x"}, {"nothing", nullptr}}));
  EXPECT_EQ(Event::fromAttributes(event.attributes())->properties(), json({{"ok", "x"}}))
      << "null has no stored form";
  // Properties that are not an object are replaced by an empty object.
  EXPECT_EQ(Event(TrackedEventType::launch, "U", kWhen, json::array({1})).properties(),
            json::object());

  // Stored maps may hold values JSON cannot carry: dates become text, data is dropped.
  const Value::Dictionary stored{
      {"uuid", "U"},
      {"type", "launch"},
      {"timestamp", kWhen},
      {"properties", Value::Dictionary{{"when", kWhen}, {"bytes", pelto::platform::Data{1}}}}};
  // The Date becomes the same ISO text encodeJSON writes, and the Data entry is removed.
  EXPECT_EQ(Event::fromAttributes(stored)->properties(),
            json({{"when", "2018-04-06T14:05:09.123Z"}}));
}

TEST(Event, PropertiesAsDeepAsCanBeKeptAreBothSendableAndStorable) {
  // Nests `levels` arrays inside {"p": ...}.
  auto nested = [](std::size_t levels) {
    json inner = 1;
    for (std::size_t i = 0; i < levels; ++i) inner = json::array({std::move(inner)});
    return json{{"p", std::move(inner)}};
  };
  // For each depth, including ones beyond what can be kept, whatever the event holds must both
  // encode and archive. The archive input copies EventCollection's {"object": [attributes]}
  // layout.
  for (std::size_t levels : {500u, 508u, 509u, 510u, 600u}) {
    SCOPED_TRACE(levels);
    const Event event(TrackedEventType::clickthru, "U", kWhen, nested(levels));
    const json sent{{"events", json::array({event.encodeJSON()})}};
    EXPECT_TRUE(pelto::JSONParser::encode(sent)) << "not sendable";
    EXPECT_TRUE(pelto::platform::KeyedArchiver::archive(
        Value(Value::Dictionary{{"object", Value(Value::Array{Value(event.attributes())})}})))
        << "not storable";
  }
}

TEST(EventCollection, StoresAnObjectListAndSkipsEventsThatDoNotDecode) {
  const Event first(TrackedEventType::launch, "U-1", kWhen, json::object());
  const Event second(TrackedEventType::clickthru, "U-2", kWhen, json::object());
  const EventCollection collection({first, second});
  const auto attributes = collection.attributes();
  // The stored form has a single "object" key holding an array with each event's attributes.
  ASSERT_EQ(attributes.size(), 1u);
  ASSERT_TRUE(attributes.at("object").isArray());
  EXPECT_EQ(attributes.at("object").arrayIf()->size(), 2u);
  EXPECT_EQ(EventCollection::fromAttributes(attributes)->events,
            (std::vector<Event>{first, second}));

  // The middle dictionary lacks most keys, so it fails to decode and is skipped; the other two
  // keep their order.
  Value::Array withBroken{first.attributes(), Value::Dictionary{{"uuid", "U-x"}},
                          second.attributes()};
  EXPECT_EQ(EventCollection::fromAttributes({{"object", withBroken}})->events,
            (std::vector<Event>{first, second}));
  // A missing key, a non-array value, or an array containing a non-dictionary rejects the whole
  // collection. A dictionary that is not an event is only skipped.
  EXPECT_FALSE(EventCollection::fromAttributes({}));
  EXPECT_FALSE(EventCollection::fromAttributes({{"object", "text"}}));
  EXPECT_FALSE(EventCollection::fromAttributes({{"object", Value::Array{first.attributes(), 5}}}));
  // An empty array is a valid, empty collection.
  EXPECT_TRUE(EventCollection::fromAttributes({{"object", Value::Array{}}})->events.empty());
}

TEST(Merged, ArgumentEntriesWinAndTheReceiverIsUnchanged) {
  const std::map<std::string, std::string> receiver{{"a", "1"}, {"b", "2"}};
  const std::map<std::string, std::string> other{{"b", "20"}, {"c", "30"}};
  // Both maps hold b, and the argument's "20" wins; a and c come from one side each.
  EXPECT_EQ(pelto::merged(receiver, other),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "20"}, {"c", "30"}}));
  EXPECT_EQ(receiver, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(pelto::merged(receiver, {}), receiver);
}
