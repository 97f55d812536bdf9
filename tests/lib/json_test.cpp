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

}  // namespace
}  // namespace vantiro
