// Unicode character work on UTF-8 text: code-point walks, cuts by character
// count, properties and case mappings. Everything uses ICU's root locale, so
// results never change with the user's locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantiro {

// Calls `visit(code_point, bytes)` for each character in order; an invalid
// byte sequence is visited as U+FFFD covering the bytes ICU skips.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit);

// The first `count` characters (Unicode scalar values), or the whole text.
std::string take_chars(std::string_view text, size_t count);

// The number of Unicode scalar values.
size_t count_chars(std::string_view text);

// Letters and numbers: the Alphabetic property or the categories Nd, Nl, No.
bool is_alnum(char32_t c);
// The White_Space property.
bool is_white_space_char(char32_t c);

// The full lower-case mapping of the whole text (context-sensitive, so a
// final capital sigma becomes the final small sigma).
std::string to_lower_full(std::string_view text);

// The full upper-case mapping of one character, which may be several
// characters ("ß" gives "SS").
std::string to_upper_full(char32_t c);

// One code point as UTF-8.
std::string utf8_of(char32_t c);

// Decodes the character at `pos` and advances `pos` past it.
char32_t next_code_point(std::string_view text, size_t& pos);

template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = next_code_point(text, pos);
    visit(c, text.substr(start, pos - start));
  }
}

}  // namespace vantiro
