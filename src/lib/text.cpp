/*
 * Validation, repair and trimming all rest on valid_sequence_length(), which decodes one UTF-8
 * sequence and answers 0 where there is none. Callers step through the text by the length it
 * returns and choose what a 0 means: is_valid_utf8() fails, to_valid_utf8() substitutes,
 * trim_unicode() stops.
 */
#include "lib/text.hpp"

#include <cstdint>

namespace vantiro {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes
// there are not one. Follows the well-formed table of the Unicode standard.
size_t valid_sequence_length(std::string_view s, size_t pos, char32_t* decoded = nullptr) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    if (decoded) *decoded = b0;
    return 1;
  }
  size_t length;
  // lo and hi bound the second byte only. The narrower limits after E0 and F0 shut out overlong
  // forms, after ED surrogates, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + length > s.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (decoded) *decoded = cp;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length = valid_sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string to_valid_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    size_t length = valid_sequence_length(text, pos);
    if (length == 0) {
      out += kReplacement;
      // Only one byte is skipped, so each byte that starts no valid sequence gives its own U+FFFD:
      // E2 82 followed by "A" becomes two replacements and "A".
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text. Invalid
// bytes are not white space, so trimming stops at them.
std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t length = valid_sequence_length(text, begin, &c);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    size_t length = valid_sequence_length(text, start, &c);
    // The sequence must reach exactly to `end`. In "a", space, 0x80 the step back lands on the
    // space, whose length 1 is not 2, so the stray byte and the space stay.
    if (length != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vantiro
