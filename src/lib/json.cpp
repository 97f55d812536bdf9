#include "lib/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/unicode.hpp"

namespace vantiro {
namespace {

// What the writer does with each byte: copy it, escape it, or read the
// character it starts.
enum class ByteKind : uint8_t { plain, escaped, multibyte };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      kinds[byte] = ByteKind::escaped;
    } else if (byte >= 0x80) {
      kinds[byte] = ByteKind::multibyte;
    } else {
      kinds[byte] = ByteKind::plain;
    }
  }
  return kinds;
}();

void append_escaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// True when one of the eight bytes is not plain: a control character, the
// quote, the backslash or a byte of a multi-byte character.
bool any_not_plain(uint64_t eight) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  uint64_t below_space = (eight - kOnes * 0x20) & ~eight & kHighs;
  return ((eight & kHighs) | below_space | has_zero(eight ^ (kOnes * '"')) |
          has_zero(eight ^ (kOnes * '\\'))) != 0;
}

// The end of the run of plain bytes starting at `pos`: eight at a time while
// they are all plain, then byte by byte.
size_t plain_run_end(std::string_view text, size_t pos) {
  while (pos + 8 <= text.size()) {
    uint64_t eight;
    std::memcpy(&eight, text.data() + pos, 8);
    if (any_not_plain(eight)) break;
    pos += 8;
  }
  while (pos < text.size() && kByteKinds[static_cast<unsigned char>(text[pos])] == ByteKind::plain)
    ++pos;
  return pos;
}

// A parser callback that discards every array or object past the depth limit
// and remembers that it did.
template <class J>
typename J::parser_callback_t depth_guard(bool& too_deep) {
  return [&too_deep](int depth, nlohmann::json::parse_event_t event, J&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
}

}  // namespace

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}

template <class J>
J parse_json_pruned(std::string_view text, bool& too_deep) {
  too_deep = false;
  return J::parse(text.begin(), text.end(), depth_guard<J>(too_deep), false);
}

template <class J>
J parse_json(std::string_view text) {
  bool too_deep = false;
  J value = parse_json_pruned<J>(text, too_deep);
  if (too_deep) return J(J::value_t::discarded);
  return value;
}

template <class J>
J parse_json_or_throw(std::string_view text) {
  bool too_deep = false;
  J value = J::parse(text.begin(), text.end(), depth_guard<J>(too_deep), true);
  if (too_deep) throw JsonTooDeep();
  return value;
}

template Json parse_json_pruned<Json>(std::string_view, bool&);
template SortedJson parse_json_pruned<SortedJson>(std::string_view, bool&);
template Json parse_json<Json>(std::string_view);
template SortedJson parse_json<SortedJson>(std::string_view);
template Json parse_json_or_throw<Json>(std::string_view);
template SortedJson parse_json_or_throw<SortedJson>(std::string_view);

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run = plain_run_end(text, pos);
    out.append(text.data() + pos, run - pos);
    pos = run;
    if (pos == text.size()) break;
    auto byte = static_cast<unsigned char>(text[pos]);
    if (kByteKinds[byte] == ByteKind::escaped) {
      append_escaped(out, byte);
      ++pos;
      continue;
    }
    // An invalid sequence decodes as U+FFFD over its longest invalid start,
    // so the answer stays valid UTF-8.
    size_t start = pos;
    if (next_code_point(text, pos) == U'\uFFFD') {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, pos - start);
    }
  }
  out += '"';
}

void append_json_integer(std::string& out, int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace vantiro
