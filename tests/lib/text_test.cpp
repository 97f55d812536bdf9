#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

TEST(ToValidUtf8, ReplacesEachInvalidSequenceAndKeepsValidText) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // truncated sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four-byte emoji stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.input;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input)));
  }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnlyAtBothEnds) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"  /tmp/x \n", "/tmp/x"},
      {"\xC2\xA0"
       "a b"
       "\xE3\x80\x80",
       "a b"},  // no-break space and ideographic space
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {" \t\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vantiro
