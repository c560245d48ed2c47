// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "platform/KeyedArchiver.hpp"

using pelto::platform::Data;
using pelto::platform::KeyedArchiver;
using pelto::platform::Value;

namespace {

Value::Date date(std::int64_t milliseconds) {
  return pelto::platform::dateFromMillisecondsSince1970(milliseconds);
}

// An event-queue-like value: every type, nesting, empty containers, awkward bytes.
Value sample() {
  // An event-like dictionary holding a string identifier, a date and a nested dictionary with a
  // negative integer and a bool.
  Value::Dictionary event{
      {"uuid", "6A2F41A3-C54C-4B6F-8B9A-0D4A3E1C5B7E"},
      {"type", "launch"},
      {"timestamp", date(1523023509123)},
      {"properties", Value::Dictionary{{"message_uid", "m-1"}, {"n", -42}, {"ok", true}}},
  };
  // The top level adds an array of two equal events and empty containers. It also adds bytes
  // including 0 and 255, a string with an embedded NUL kept by the explicit length, negative zero,
  // the smallest int64, false, and an empty key.
  return Value(Value::Dictionary{
      {"object", Value::Array{event, event}},
      {"empty", Value::Array{}},
      {"none", Value::Dictionary{}},
      {"bytes", Data{0, 255, 10}},
      {"nul", std::string("a\0b", 3)},
      {"real", -0.0},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"no", false},
      {"", "empty key"},
  });
}

// Wraps the integer 1 in depth single-element arrays. For example, nested(0) is 1 and nested(2) is
// [[1]].
Value nested(std::size_t depth) {
  Value value = 1;
  for (std::size_t i = 0; i < depth; ++i) value = Value(Value::Array{std::move(value)});
  return value;
}

// Hand-built archives for the malformed cases.
struct Bytes {
  // Every hand-built archive starts with 'P','L','T','A' and version byte 1. The bad-magic and
  // future-version cases change exactly one of these.
  Data data{'P', 'L', 'T', 'A', 1};
  Bytes& u8(std::uint8_t b) {
    data.push_back(b);
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    // Writes low byte first, so u32(1) appends 1, 0, 0, 0.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& text(std::string_view s) {
    // A string is its u32 length followed by the bytes, with no terminator.
    u32(static_cast<std::uint32_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
};

// Tag bytes used to build the malformed archives. The cases expect tags 0 and 10 to be unknown.
constexpr std::uint8_t STRING = 1, INTEGER = 2, TRUE_ = 5, ARRAY = 8, DICTIONARY = 9;

}  // namespace

TEST(KeyedArchiver, RoundTripsEveryKindOfValue) {
  const Value values[] = {
      Value(""), Value("text"), Value(0), Value(std::numeric_limits<std::int64_t>::max()),
      Value(1.5), Value(std::numeric_limits<double>::infinity()), Value(true), Value(false),
      Value(date(-1250)), Value(Data{}), Value(Value::Array{}), Value(Value::Dictionary{}),
      sample(), nested(KeyedArchiver::MAX_NESTING_DEPTH),
  };
  for (const auto& value : values) {
    auto bytes = KeyedArchiver::archive(value);
    ASSERT_TRUE(bytes);
    auto back = KeyedArchiver::unarchive(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
  }
}

TEST(KeyedArchiver, KeepsNaNAndDatesExact) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  auto earliest = pelto::platform::dateFromMillisecondsSince1970(std::numeric_limits<std::int64_t>::min());
  auto back = KeyedArchiver::unarchive(*KeyedArchiver::archive(Value(Value::Array{nan, earliest})));
  ASSERT_TRUE(back);
  const auto& array = *back->arrayIf();
  // NaN is checked with isnan because NaN never compares equal to itself. The smallest possible
  // date must also come back unchanged.
  EXPECT_TRUE(std::isnan(*array[0].realIf()));
  EXPECT_EQ(*array[1].dateIf(), earliest);
}

TEST(KeyedArchiver, RefusesToArchiveWhatItWouldNotRead) {
  // A dictionary adds a level. So MAX_NESTING_DEPTH arrays inside one are one level too deep, just
  // like MAX_NESTING_DEPTH + 1 bare arrays.
  EXPECT_FALSE(KeyedArchiver::archive(nested(KeyedArchiver::MAX_NESTING_DEPTH + 1)));
  Value deepInDictionary = Value(Value::Dictionary{{"k", nested(KeyedArchiver::MAX_NESTING_DEPTH)}});
  EXPECT_FALSE(KeyedArchiver::archive(deepInDictionary));
}

TEST(KeyedArchiver, EveryTruncationAndAnyTrailingByteIsRefused) {
  auto bytes = *KeyedArchiver::archive(sample());
  // Every strict prefix is refused, including the empty one, and so is the full archive plus a
  // single trailing byte.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(KeyedArchiver::unarchive(bytes.data(), size)) << size;
  }
  bytes.push_back(0);
  EXPECT_FALSE(KeyedArchiver::unarchive(bytes));
}

TEST(KeyedArchiver, RefusesMalformedArchives) {
  Bytes deep;
  // Builds MAX_NESTING_DEPTH + 1 single-element arrays around a true, one level beyond what
  // archive itself writes.
  for (std::size_t i = 0; i <= KeyedArchiver::MAX_NESTING_DEPTH; ++i) deep.u8(ARRAY).u32(1);
  deep.u8(TRUE_);
  struct Case {
    const char* name;
    Data bytes;
  } cases[] = {
      {"empty", {}},
      {"bad magic", Data{'P', 'L', 'T', 'B', 1, TRUE_}},
      {"future version", Data{'P', 'L', 'T', 'A', 2, TRUE_}},
      {"unknown tag 0", Bytes().u8(0).data},
      {"unknown tag 10", Bytes().u8(10).data},
      {"string longer than the rest", Bytes().u8(STRING).u32(0xFFFFFFFF).data},
      {"integer cut short", Bytes().u8(INTEGER).u32(1).data},
      {"array count beyond the rest", Bytes().u8(ARRAY).u32(0xFFFFFFFF).u8(TRUE_).data},
      {"dictionary count beyond the rest", Bytes().u8(DICTIONARY).u32(1000).text("a").u8(TRUE_).data},
      {"keys out of order", Bytes().u8(DICTIONARY).u32(2).text("b").u8(TRUE_).text("a").u8(TRUE_).data},
      {"duplicate keys", Bytes().u8(DICTIONARY).u32(2).text("a").u8(TRUE_).text("a").u8(TRUE_).data},
      {"nesting one too deep", deep.data},
      {"two roots", Bytes().u8(TRUE_).u8(TRUE_).data},
  };
  for (const auto& c : cases) EXPECT_FALSE(KeyedArchiver::unarchive(c.bytes)) << c.name;
  // Keys must be strictly ascending. The same two entries in order "a", "b" are accepted, while
  // reversed or repeated keys are not.
  EXPECT_TRUE(KeyedArchiver::unarchive(Bytes().u8(DICTIONARY).u32(2).text("a").u8(TRUE_).text("b").u8(TRUE_).data));
}

TEST(KeyedArchiver, ReadsOnlyCanonicalBytesSoAcceptedInputReencodesIdentically) {
  // Random mutations of a valid archive: whatever is accepted must be the exact canonical form;
  // nothing may crash or allocate beyond the input (ASan watches).
  std::mt19937 random(12345);
  auto original = *KeyedArchiver::archive(sample());
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    auto bytes = original;
    int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      // Each flip overwrites a random position with a random byte, so a flip may also leave the
      // byte unchanged.
      bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    }
    if (auto value = KeyedArchiver::unarchive(bytes)) {
      ++accepted;
      // Anything accepted must re-archive to the identical bytes, so no two encodings can stand
      // for one value.
      EXPECT_EQ(KeyedArchiver::archive(*value), bytes);
    }
  }
  EXPECT_GT(accepted, 0);  // mutations inside string contents stay valid
}

TEST(KeyedArchiver, ReplaysKeptFuzzInputs) {
  // The corpus directory must exist. A missing one fails the test instead of passing with nothing
  // replayed.
  std::filesystem::path corpus = PELTO_SOURCE_DIR "/fuzz/corpus/keyed_archiver";
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Refused inputs are fine. An accepted one must be canonical, re-archiving to exactly its own
    // bytes.
    if (auto value = KeyedArchiver::unarchive(bytes)) {
      EXPECT_EQ(KeyedArchiver::archive(*value), bytes) << entry.path();
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

// A list archive splits into its elements' bytes and is rebuilt from them: the same bytes as
// archiving the whole value, and every damaged form is refused.
TEST(KeyedArchiver, ListArchiveSplitsIntoElementBytesAndJoinsBackIdentically) {
  // Three elements of different kinds: a dictionary, a string and an empty array.
  const Value::Array elements{Value(Value::Dictionary{{"a", 1}}), Value("text"), Value(Value::Array{})};
  const auto whole = KeyedArchiver::archive(Value(Value::Dictionary{{"object", elements}}));
  ASSERT_TRUE(whole);
  // unarchiveList reads a dictionary whose given key holds a list. It returns each element's value
  // with its byte offset and size within the whole buffer.
  const auto split = KeyedArchiver::unarchiveList(*whole, "object");
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), elements.size());
  std::vector<Data> pieces;
  // listElementsOffset gives where the first element's bytes start for this key. Each later
  // element starts where the previous one ended.
  std::size_t offset = KeyedArchiver::listElementsOffset("object");
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& element = (*split)[i];
    EXPECT_EQ(element.value, elements[i]);
    EXPECT_EQ(element.offset, offset);
    pieces.push_back(*KeyedArchiver::archiveElement(elements[i]));
    // The slice of the whole archive at an element's offset and size must equal archiveElement of
    // that element alone.
    EXPECT_EQ(Data(whole->begin() + static_cast<long>(element.offset),
                   whole->begin() + static_cast<long>(element.offset + element.size)),
              pieces.back());
    offset += element.size;
  }
  const std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
  // Joining the element bytes under the key rebuilds the whole archive byte for byte.
  EXPECT_EQ(KeyedArchiver::archiveList("object", spans), whole);

  // A different key, every strict prefix and one trailing byte are all refused.
  EXPECT_FALSE(KeyedArchiver::unarchiveList(*whole, "objects"));
  for (std::size_t cut = 0; cut < whole->size(); ++cut) {
    EXPECT_FALSE(KeyedArchiver::unarchiveList(std::span(whole->data(), cut), "object")) << cut;
  }
  auto trailing = *whole;
  trailing.push_back(0);
  EXPECT_FALSE(KeyedArchiver::unarchiveList(trailing, "object"));
}
