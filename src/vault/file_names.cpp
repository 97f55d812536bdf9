/*
 * Turns titles and note ids into parts of file names by plain string work, without looking at the
 * disk. Names from different titles can therefore coincide, and the caller has to settle that.
 */
#include "vault/file_names.hpp"

#include <unicode/utf8.h>

#include "lib/text.hpp"

namespace vantiro::vault {
namespace {

bool is_replaced(UChar32 c) {
  constexpr std::u32string_view kReserved = U"<>:\"/\\|?*";
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || kReserved.find(c) != std::u32string_view::npos;
}

std::string_view trim_trailing_stops(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  return trim_unicode(name);
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // Here text[end] exists, as the text is longer than the limit. With limit 200 and a three-byte
  // character at 199 to 201, end steps back to 199.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  // U8_NEXT gives a negative c for ill-formed bytes, which is_replaced would also turn into "_".
  std::string valid = to_valid_utf8(std::string(name));
  std::string replaced;
  replaced.reserve(valid.size());
  int32_t length = static_cast<int32_t>(valid.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(valid.data(), i, length, c);
    if (is_replaced(c)) {
      replaced += '_';
    } else {
      replaced.append(valid, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  std::string cleaned(trim_trailing_stops(trim_unicode(replaced)));
  // Tested after trimming, so " .env" becomes "_env".
  if (cleaned.starts_with('.')) cleaned[0] = '_';
  // The cut can expose a new trailing space or stop, hence the second trim.
  cleaned = std::string(trim_trailing_stops(trim_unicode(cut_at_boundary(cleaned, kMaxNameBytes))));
  return cleaned.empty() ? "Untitled" : cleaned;
}

// The view points into the caller's buffer.
std::string_view file_stem(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::string note_id_tag(std::string_view note_id) {
  std::string tag;
  for (char c : note_id) {
    if (tag.size() == 8) break;
    if (c >= 'A' && c <= 'Z') {
      tag += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      tag += c;
    }
  }
  return tag;
}

}  // namespace vantiro::vault
