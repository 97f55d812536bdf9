#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace vantiro {
namespace {

// The writer must give exactly the text dump_json gives for the same string.
std::string written(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string dumped(std::string_view text) {
  return dump_json(Json(std::string(text)));
}

TEST(AppendJsonString, WritesWhatDumpJsonWritesForTrickyText) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "",
      "plain words",
      "a \"quoted\" word and a back\\slash",
      "line\nbreak\ttab\rreturn\bback\fform",
      "\x01\x1f\x7f",
      "nul\0inside"s,
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",  // é, 日本, emoji
      "\xEF\xBF\xBD already a replacement",
      "\xE2\x80\xA8 line separator",
      "lone \x80 continuation",
      "\xFF\xFE bytes that never start a character",
      "truncated at the end \xF0\x9F\x98",
      "truncated \xE2\x82 inside",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80 half",
      "past the last code point \xF4\x90\x80\x80",
      "\xF0\x9F\x98\xF0\x9F\x98\x80 a cut emoji before a whole one",
  };
  for (const auto& text : cases) EXPECT_EQ(written(text), dumped(text)) << dumped(text);
}

// Random bytes, weighted towards the ones that need care, find what a table
// of chosen cases misses.
TEST(AppendJsonString, MatchesDumpJsonOnRandomBytes) {
  const unsigned char alphabet[] = {'a',  ' ',  '"',  '\\', 0x00, 0x0A, 0x1F, 0x7F, 0x80,
                                    0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1,
                                    0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1), length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += static_cast<char>(alphabet[pick(rng)]);
    ASSERT_EQ(written(text), dumped(text)) << "round " << round;
  }
}

TEST(AppendJsonString, AppendsToWhatIsThere) {
  std::string out = "[";
  append_json_string(out, "a");
  out += ',';
  append_json_string(out, "b");
  EXPECT_EQ(out, "[\"a\",\"b\"");
}

TEST(AppendJsonInteger, WritesWhatDumpJsonWrites) {
  for (int64_t value : {int64_t{0}, int64_t{-1}, int64_t{1'700'000'000'123},
                        std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    std::string out;
    append_json_integer(out, value);
    EXPECT_EQ(out, dump_json(Json(value)));
  }
}

// `levels` arrays, one inside the other, around `inner`.
std::string nested_arrays(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(ParseJson, NestingUpToTheLimitParsesAndDeeperIsRefused) {
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {nested_arrays(kMaxJsonDepth, "1"), true},
      {nested_arrays(kMaxJsonDepth + 1), false},
      {"{\"a\":" + nested_arrays(kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + nested_arrays(kMaxJsonDepth) + "}", false},
      // Far past any stack: the case that crashed when the value was copied.
      {"{\"id\":" + nested_arrays(100'000) + ",\"cmd\":\"get_notes_dir\"}", false},
      {nested_arrays(100'000), false},
      {"[1,2", false},
      {"{\"theme\":\"dark\"}", true},
  };
  for (const auto& c : cases) {
    std::string shown = c.text.substr(0, 40);
    EXPECT_EQ(!parse_json<Json>(c.text).is_discarded(), c.parses) << shown;
    EXPECT_EQ(!parse_json<SortedJson>(c.text).is_discarded(), c.parses) << shown;
    bool threw = false;
    try {
      parse_json_or_throw<SortedJson>(c.text);
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_EQ(threw, !c.parses) << shown;
  }
  EXPECT_EQ(parse_json<Json>("{\"b\":1,\"a\":[2]}").dump(), "{\"b\":1,\"a\":[2]}");
}

TEST(ParseJson, TooDeepIsToldApartFromNotJson) {
  try {
    parse_json_or_throw<Json>(nested_arrays(kMaxJsonDepth + 1));
    FAIL() << "no failure";
  } catch (const JsonTooDeep& error) {
    EXPECT_EQ(std::string(error.what()), "JSON nested deeper than 512 levels");
  }
  EXPECT_THROW(parse_json_or_throw<Json>("[1,"), nlohmann::json::parse_error);
}

TEST(ParseJson, PrunedParseKeepsTheShallowMembers) {
  bool too_deep = false;
  Json message = parse_json_pruned<Json>(
      "{\"id\":7,\"cmd\":\"get_notes_dir\",\"args\":" + nested_arrays(100'000) + "}", too_deep);
  EXPECT_TRUE(too_deep);
  ASSERT_TRUE(message.is_object());
  EXPECT_EQ(message["id"], 7);
  EXPECT_EQ(message["cmd"], "get_notes_dir");

  Json plain = parse_json_pruned<Json>("{\"id\":[[1]]}", too_deep);
  EXPECT_FALSE(too_deep);
  EXPECT_EQ(plain.dump(), "{\"id\":[[1]]}");
  EXPECT_TRUE(parse_json_pruned<Json>("not json", too_deep).is_discarded());
}

}  // namespace
}  // namespace vantiro
