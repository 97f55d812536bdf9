/*
 * Checks the JSON helpers from both sides. The string and integer writers are compared with
 * dump_json, so the two ways of producing text cannot drift apart. The parsers are held to one
 * nesting limit, one reading of lone surrogates and short failure texts, whether they report
 * failure by a discarded value, an exception or a flag. Last comes leading_scalar_member, which
 * finds an id in text that may be too deep, cut off or broken further on.
 */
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

// The string is built from the whole view, so NUL bytes inside it are kept.
std::string dumped(std::string_view text) {
  return dump_json(Json(std::string(text)));
}

TEST(AppendJsonString, WritesWhatDumpJsonWritesForTrickyText) {
  using namespace std::string_literals;
  // The s suffix on the NUL case matters: without it the literal would end at the NUL and the rest
  // would go untested.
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
  // The dumped form is shown on failure because the raw text may not be valid UTF-8.
  for (const auto& text : cases) EXPECT_EQ(written(text), dumped(text)) << dumped(text);
}

// Random bytes, weighted towards the ones that need care, find what a table
// of chosen cases misses.
TEST(AppendJsonString, MatchesDumpJsonOnRandomBytes) {
  const unsigned char alphabet[] = {'a',  ' ',  '"',  '\\', 0x00, 0x0A, 0x1F, 0x7F, 0x80,
                                    0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1,
                                    0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  // The seed is fixed, so a failing round can be repeated with the same standard library.
  std::mt19937 rng(20261217);
  // Both bounds are inclusive, hence the minus one; sizeof counts elements here because each is
  // one byte.
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1), length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += static_cast<char>(alphabet[pick(rng)]);
    // ASSERT ends the test at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(written(text), dumped(text)) << "round " << round;
  }
}

TEST(AppendJsonString, AppendsToWhatIsThere) {
  std::string out = "[";
  append_json_string(out, "a");
  out += ',';
  append_json_string(out, "b");
  // The closing bracket is missing because the test never adds it: the writer appends its string
  // and nothing else.
  EXPECT_EQ(out, "[\"a\",\"b\"");
}

TEST(AppendJsonInteger, WritesWhatDumpJsonWrites) {
  // The smallest value has no positive counterpart in 64 bits, so a writer that simply negates it
  // would overflow.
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
  // An object counts as a level too. With the limit of 512, an object around 511 arrays parses and
  // one around 512 does not.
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
    // Some texts are 200,000 bytes or longer, so a failure shows only the start.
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
  // Json keeps members in the order they were read; "b" stays before "a".
  EXPECT_EQ(parse_json<Json>("{\"b\":1,\"a\":[2]}").dump(), "{\"b\":1,\"a\":[2]}");
}

TEST(ParseJson, TooDeepIsToldApartFromNotJson) {
  try {
    parse_json_or_throw<Json>(nested_arrays(kMaxJsonDepth + 1));
    FAIL() << "no failure";
  } catch (const JsonTooDeep& error) {
    EXPECT_EQ(std::string(error.what()), "JSON nested deeper than 512 levels");
  }
  // Text that is merely cut off raises the library's own error, so a caller can tell the two apart
  // by type.
  EXPECT_THROW(parse_json_or_throw<Json>("[1,"), nlohmann::json::parse_error);
}

TEST(ParseJson, PrunedParseKeepsTheShallowMembers) {
  bool too_deep = false;
  Json message = parse_json_pruned<Json>(
      "{\"id\":7,\"cmd\":\"get_notes_dir\",\"args\":" + nested_arrays(100'000) + "}", too_deep);
  EXPECT_TRUE(too_deep);
  // Indexing by key throws on a value that is neither an object nor null, so the type is settled
  // first.
  ASSERT_TRUE(message.is_object());
  EXPECT_EQ(message["id"], 7);
  EXPECT_EQ(message["cmd"], "get_notes_dir");

  // The flag still holds true from the call before, so this also checks that the parser resets it.
  Json plain = parse_json_pruned<Json>("{\"id\":[[1]]}", too_deep);
  EXPECT_FALSE(too_deep);
  EXPECT_EQ(plain.dump(), "{\"id\":[[1]]}");
  EXPECT_TRUE(parse_json_pruned<Json>("not json", too_deep).is_discarded());
}

// A browser's JSON.stringify writes half an emoji as a lone escaped
// surrogate; its UTF-8 encoder (TextEncoder) writes U+FFFD for it, so the
// reader must too.
TEST(ParseJson, LoneSurrogatesReadAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string value;
  };
  // A high half followed by another high half is replaced alone, and the second may still pair
  // with the low half after it. An even run of backslashes is escaped text and must stay
  // untouched: two before "ud83d" leave plain words, three are one backslash and a real escape.
  const Case cases[] = {
      {R"("cut \ud83d here")", "cut " + fffd + " here"},
      {R"("\uD83D")", fffd},
      {R"("\ude00 low first")", fffd + " low first"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("end \ud83d")", "end " + fffd},
      {R"("\\ud83d is text")", "\\ud83d is text"},
      {R"("\\\ud83d")", "\\" + fffd},
      {R"("\u00e9\ud83d\u0041")", "\xC3\xA9" + fffd + "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_json<Json>(c.text), Json(c.value));
    EXPECT_EQ(parse_json<SortedJson>(c.text), SortedJson(c.value));
    EXPECT_EQ(parse_json_or_throw<Json>(c.text), Json(c.value));
    bool too_deep = false;
    EXPECT_EQ(parse_json_pruned<Json>(c.text, too_deep), Json(c.value));
  }
  // In keys too, and the rest of the text is left as it was.
  Json object = parse_json<Json>(R"({"k\udbff":["\ud800",1.5,"\ud83d\ude00"]})");
  EXPECT_EQ(dump_json(object), "{\"k" + fffd + "\":[\"" + fffd + "\",1.5,\"\xF0\x9F\x98\x80\"]}");
  // A broken escape is still not JSON.
  EXPECT_TRUE(parse_json<Json>(R"("\ud83")").is_discarded());
}

TEST(ParseJson, FailureReasonsAreShortAndNameThePlace) {
  auto reason_for = [](const std::string& text) {
    try {
      parse_json_or_throw<Json>(text);
    } catch (const std::exception& failure) {
      return json_failure_reason(failure);
    }
    return std::string("parsed");
  };
  EXPECT_EQ(reason_for(nested_arrays(kMaxJsonDepth + 1)), "nested deeper than 512 levels");
  // The text has three characters; column 4 is the place just past them, where the end was met.
  EXPECT_EQ(reason_for("[1,"),
            "parse error at line 1, column 4: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  // Line and column restart after the line break: the space is column 1 and the brace that spoils
  // the literal is column 5.
  EXPECT_EQ(reason_for("{\"a\":\n tru}"),
            "parse error at line 2, column 5: syntax error while parsing value - invalid literal");
  // A failure at the end of a long string does not repeat the string.
  std::string reason = reason_for("\"" + std::string(100'000, 'x') + "\\q\"");
  EXPECT_EQ(reason.find("xxx"), std::string::npos) << reason.substr(0, 200);
  EXPECT_LT(reason.size(), 200u);
}

TEST(LeadingScalarMember, RecoversTheIdOfUnreadableMessages) {
  struct Case {
    std::string text;
    // Empty means that no id was recovered; an id that is null is Json(nullptr), which is not the
    // same.
    std::optional<Json> id;
  };
  const std::string deep = nested_arrays(100'000);
  // Only a member of the outermost object counts, so the nested id 3 is passed over for the 9
  // after it. What stands before the id must be well formed: a stray word or a doubled comma ends
  // the search. What follows may be cut off. An id that is an array or object is not taken.
  const Case cases[] = {
      {R"({"id":7,"cmd":"get_note","args":{"id":)", Json(7)},
      {R"({"id":"x","cmd":)", Json("x")},
      {R"({"cmd":"a","id":null,"args":[)", Json(nullptr)},
      {R"({"args":{"id":3},"id":9})", Json(9)},
      {R"({"args":)" + deep + R"(,"id":5})", Json(5)},
      {R"({"id":"\ud83d"})", Json("\xEF\xBF\xBD")},
      {R"({"args":{"id":3}, oops "id":9})", std::nullopt},
      {R"({"cmd":"a",,"id":1})", std::nullopt},
      {R"({"id":[1],"cmd":"a"})", std::nullopt},
      {R"({"id":{"n":1}})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(leading_scalar_member(c.text, "id"), c.id);
  }
}

}  // namespace
}  // namespace vantiro
