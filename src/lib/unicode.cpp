/*
 * Walks UTF-8 by code point through next_code_point() and takes properties and case mappings from
 * ICU. ASCII input is answered directly in the decoder, is_alnum() and to_lower_full(), and the
 * rest goes through ICU.
 */
#include "lib/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace vantiro {

// `pos` must be less than text.size(), as the first byte is read unchecked. ICU's offsets are
// 32-bit, so the text's length must fit in int32_t. U8_NEXT moves the offset past what it consumed
// and gives a negative value for an ill-formed sequence.
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  int32_t offset = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(offset);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The cut falls where a decoding step ended, so it never splits a character: 3 characters of
// "naïve" are 4 bytes. Invalid bytes are copied as they are, each skipped run counting as one
// character.
std::string take_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t taken = 0; taken < count && pos < text.size(); ++taken) next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(code);
  // The number categories add characters that are not Alphabetic, such as the superscript two.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space_char(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// For pure ASCII the root locale's mapping is the plain A to Z shift, so the conversion to UTF-16
// and back is avoided. On the other path, invalid bytes come out as U+FFFD.
std::string to_lower_full(std::string_view text) {
  bool ascii = true;
  for (char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
  std::string lowered;
  if (ascii) {
    lowered.assign(text);
    for (char& byte : lowered) {
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return lowered;
  }
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  unicode.toUTF8String(lowered);
  return lowered;
}

std::string to_upper_full(char32_t c) {
  // One character alone has no context, so this is the context-free mapping.
  icu::UnicodeString unicode(static_cast<UChar32>(c));
  unicode.toUpper(icu::Locale::getRoot());
  std::string upper;
  unicode.toUTF8String(upper);
  return upper;
}

std::string utf8_of(char32_t c) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
  return out;
}

}  // namespace vantiro
