/*
 * Turns page text into a bounded, single-line log fragment: the text is cut at a character
 * boundary, then escaped byte by byte.
 */
#include "telemetry/page_text.hpp"

#include <cstdio>

namespace vantiro::telemetry {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string loggable_page_text(std::string_view text, size_t max_bytes) {
  // The limit counts input bytes, before escaping. With a limit of 200 and a three-byte character
  // at bytes 199 to 201, byte 200 is a continuation byte, so the cut moves back to 199.
  size_t kept = std::min(text.size(), max_bytes);
  while (kept > 0 && kept < text.size() && is_continuation(text[kept])) --kept;
  std::string out;
  out.reserve(kept + 16);
  for (unsigned char c : text.substr(0, kept)) append_escaped(out, c);
  if (kept < text.size()) out += "… (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace vantiro::telemetry
