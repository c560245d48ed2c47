// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>

#include "model/JSONParser.hpp"

using nlohmann::json;
using pelto::JSONParser;
using pelto::platform::Data;
using pelto::platform::dataFromString;

namespace {

Data readFile(const std::filesystem::path& path) {
  // Reads the whole file as raw bytes. A file that cannot be opened yields an empty Data.
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds depth opening strings followed by as many closing ones. For example, nested(2, "[", "]")
// is "[[]]".
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The implementation-defined cases of the suite that this reader accepts; every other i_ case
// (ill-formed UTF-8, UTF-16 text, unpaired surrogates, numbers that overflow a double) is refused.
const std::set<std::string> kAcceptedImplementationDefined = {
    "i_number_double_huge_neg_exp.json",  // underflows to 0
    "i_number_real_underflow.json",
    "i_number_too_big_neg_int.json",  // read as a double
    "i_number_too_big_pos_int.json",
    "i_number_very_big_negative_int.json",
    "i_structure_500_nested_arrays.json",  // within the depth limit
    "i_structure_UTF-8_BOM_empty_object.json",
};

}  // namespace

TEST(JSONParser, DecodeFollowsTheEmptyBufferAndTopLevelRules) {
  // An empty buffer decodes to an empty object rather than failing. Beyond that, only a single
  // top-level object is accepted: arrays, scalars, whitespace alone, unfinished input and trailing
  // content are all refused.
  EXPECT_EQ(JSONParser::decode({}), json::object());
  EXPECT_EQ(JSONParser::decode(dataFromString("{}")), json::object());
  EXPECT_EQ(JSONParser::decode(dataFromString(R"({"a": [1, {"b": null}]})")),
            json::parse(R"({"a": [1, {"b": null}]})"));
  for (const char* text :
       {"[1,2]", "[]", "\"text\"", "1", "null", "true", "{", "{} {}", " ", "{}x"}) {
    EXPECT_FALSE(JSONParser::decode(dataFromString(text))) << text;
  }
}

TEST(JSONParser, DecodeJSONArrayWantsAListOfObjects) {
  // An empty buffer gives an empty list. Otherwise the top level must be an array whose every
  // element is an object. A single wrong element, or an unclosed array, refuses the whole input.
  EXPECT_EQ(JSONParser::decodeJSONArray({}), std::vector<json>{});
  EXPECT_EQ(JSONParser::decodeJSONArray(dataFromString("[]")), std::vector<json>{});
  const auto objects = JSONParser::decodeJSONArray(dataFromString(R"([{"a":1}, {}, {"b":[2]}])"));
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 3u);
  EXPECT_EQ((*objects)[0], json({{"a", 1}}));
  EXPECT_EQ((*objects)[2], json({{"b", {2}}}));
  for (const char* text : {"{}", "[1]", "[{}, 1]", "[{}, []]", "[{}, null]", "\"[]\"", "[{}"}) {
    EXPECT_FALSE(JSONParser::decodeJSONArray(dataFromString(text))) << text;
  }
}

// The filter sees each object as it is read, in order, and nested objects never reach it; what
// it refuses is left out, while a list that is no list of objects is still refused whole.
TEST(JSONParser, DecodeJSONArrayDropsTheObjectsTheCallerRefusesWhileReading) {
  std::vector<json> seen;
  // The filter records each element it is shown and keeps only objects that have a "keep" key at
  // their top level.
  const auto keepTagged = [&](const json& element) {
    seen.push_back(element);
    return element.contains("keep");
  };
  const auto objects = JSONParser::decodeJSONArray(
      dataFromString(R"([{"keep":1}, {}, {"x":{"keep":2}}, {"keep":3,"in":{}}])"), keepTagged);
  ASSERT_TRUE(objects);
  // The third element is dropped because "keep" sits only in its nested object. The fourth is kept
  // with its nested object intact.
  EXPECT_EQ(*objects, (std::vector<json>{{{"keep", 1}}, {{"keep", 3}, {"in", json::object()}}}));
  // All four top-level objects reached the filter, and none of the nested ones did.
  EXPECT_EQ(seen.size(), 4u);
  for (const char* text : {"[{}, 1]", "[{}, []]", "[{\"keep\":1}, [{}]]", "{}"}) {
    EXPECT_FALSE(JSONParser::decodeJSONArray(dataFromString(text), keepTagged)) << text;
  }
  // When the filter refuses every object, the result is an empty list, not a failure.
  EXPECT_EQ(JSONParser::decodeJSONArray(dataFromString("[{}, {}]"), keepTagged), std::vector<json>{});
}

TEST(JSONParser, FollowsTheJSONTestSuite) {
  const auto directory =
      std::filesystem::path(PELTO_TESTDATA_DIR) / "jsontestsuite" / "test_parsing";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    const Data bytes = readFile(entry.path());
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // parseDocument accepts any top-level value. decode and decodeJSONArray are then checked
    // against what it produced.
    const auto document = JSONParser::parseDocument(text);
    const auto object = JSONParser::decode(bytes);
    const auto objects = JSONParser::decodeJSONArray(bytes);
    ++seen;
    bool accept = false;
    // Files named y_ must be accepted and n_ refused. Files named i_ are accepted only when listed
    // in kAcceptedImplementationDefined. Any other prefix stops the test.
    if (name.starts_with("y_")) {
      accept = true;
    } else if (name.starts_with("i_")) {
      accept = kAcceptedImplementationDefined.contains(name);
    } else {
      ASSERT_TRUE(name.starts_with("n_")) << name;
    }
    ASSERT_EQ(document.has_value(), accept) << name;
    if (bytes.empty()) {  // n_structure_no_data: an empty body is "no content", not an error
      EXPECT_EQ(object, json::object()) << name;
      EXPECT_EQ(objects, std::vector<json>{}) << name;
      continue;
    }
    if (!accept) {
      EXPECT_FALSE(object) << name;
      EXPECT_FALSE(objects) << name;
      continue;
    }
    // Only an object (decode) or an array of objects (decodeJSONArray) is handed on.
    EXPECT_EQ(object.has_value(), document->is_object()) << name;
    // Works out whether the document is an array made only of objects, which is exactly what
    // decodeJSONArray is allowed to return.
    bool allObjects = document->is_array();
    if (allObjects) {
      for (const auto& element : *document) allObjects = allObjects && element.is_object();
    }
    EXPECT_EQ(objects.has_value(), allObjects) << name;
  }
  // Guards against a pass that means nothing because the suite's directory was empty or misplaced.
  EXPECT_GT(seen, 300u) << "the suite's files are missing";
}

TEST(JSONParser, BoundsNestingDepthWithoutExhaustingTheStack) {
  // Exactly kMaxDepth nested arrays parse, and one level more is refused.
  const auto depthOk = nested(JSONParser::kMaxDepth, "[", "]");
  EXPECT_TRUE(JSONParser::parseDocument(depthOk));
  EXPECT_FALSE(JSONParser::parseDocument(nested(JSONParser::kMaxDepth + 1, "[", "]")));
  // Inputs 100,000 levels deep must be refused without overflowing the stack: closed arrays,
  // unclosed arrays, and nested objects.
  EXPECT_FALSE(JSONParser::decode(dataFromString(nested(100'000, "[", "]"))));
  EXPECT_FALSE(JSONParser::decode(dataFromString(std::string(100'000, '['))));
  EXPECT_FALSE(
      JSONParser::decode(dataFromString("{\"a\":" + nested(100'000, "{\"a\":", "}") + "}")));

  json deep = json::object();
  // Wraps an empty object 10,000 times. encode must refuse this instead of recursing without
  // bound.
  for (int i = 0; i < 10'000; ++i) deep = json{{"a", std::move(deep)}};
  EXPECT_FALSE(JSONParser::encode(deep)) << "too deep to write safely";
}

TEST(JSONParser, EncodeWritesPrettyPrintedValidObjectsOnly) {
  const json object = {
      {"device", {{"push_token", "abc"}, {"n", 1.5}, {"list", {1, nullptr, true}}}}};
  const auto data = JSONParser::encode(object);
  ASSERT_TRUE(data);
  const std::string text = pelto::platform::stringFromData(*data);
  // The output is pretty-printed with two-space indents, so the first 16 characters are the
  // opening brace, a newline and the indented "device" key.
  EXPECT_EQ(text.substr(0, 16), "{\n  \"device\": {\n") << text;
  // Decoding the encoded bytes must give back the same object.
  EXPECT_EQ(JSONParser::decode(*data), object);

  const struct {
    const char* why;
    json value;
  } invalid[] = {
      {"empty object", json::object()},
      {"not an object", json::array({1, 2})},
      {"binary (a non-JSON value such as a date)", {{"when", json::binary({1, 2, 3})}}},
      {"NaN", {{"x", std::numeric_limits<double>::quiet_NaN()}}},
      {"infinity", {{"x", {std::numeric_limits<double>::infinity()}}}},
      {"ill-formed UTF-8", {{"x", std::string("\xC3\x28")}}},
      {"lone surrogate as UTF-8", {{std::string("\xED\xA0\x80"), 1}}},
  };
  for (const auto& c : invalid) {
    EXPECT_FALSE(JSONParser::encode(c.value)) << c.why;
  }
}

TEST(JSONParser, RefusesSurrogateEscapesThatAreNotPairs) {
  // A proper high-then-low surrogate pair is accepted. A lone surrogate, a reversed pair, or a
  // high surrogate followed by anything else is refused, in keys as well as values.
  EXPECT_TRUE(JSONParser::decode(dataFromString(R"({"a":"\ud834\udd1e"})")));
  for (const char* text :
       {R"({"a":"\ud800"})", R"({"a":"\udc00"})", R"({"a":"\ud800x"})", R"({"a":"\ud800\u0041"})",
        R"({"a":"\udd1e\ud834"})", R"({"\ud800":1})"}) {
    EXPECT_FALSE(JSONParser::decode(dataFromString(text))) << text;
  }
}

TEST(JSONParser, RefusesBytesAfterTheValueIncludingNul) {
  // Each string is built with an explicit length so the embedded NUL is kept. A NUL after the
  // value counts as trailing bytes. A raw NUL inside a string is refused too.
  for (const std::string& text : {std::string("{}\0", 3), std::string("{}\0junk", 7),
                                  std::string("[{}]\0", 5), std::string("{\"a\":\"x\0\"}", 10)}) {
    EXPECT_FALSE(JSONParser::decode(dataFromString(text)));
    EXPECT_FALSE(JSONParser::decodeJSONArray(dataFromString(text)));
  }
}
