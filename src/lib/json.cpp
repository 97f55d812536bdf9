#include "lib/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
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

// The UTF-16 unit of the four hex digits at `pos`, or nothing.
std::optional<unsigned> hex_unit(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The escaped UTF-16 unit ("\uXXXX") at `pos`, or nothing.
std::optional<unsigned> escaped_unit(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  return hex_unit(text, pos + 2);
}

// The text with each escaped lone surrogate replaced by the escape of U+FFFD
// (of the same length), or nothing when it holds none. Escapes are taken pair
// by pair, so an escaped backslash followed by "u" is not mistaken for one.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  constexpr size_t kEscape = 6;  // \uXXXX
  std::optional<std::string> fixed;
  size_t pos = text.find('\\');
  while (pos != std::string_view::npos) {
    auto unit = escaped_unit(text, pos);
    size_t next = pos + (unit ? kEscape : 2);
    if (unit && is_high_surrogate(*unit)) {
      auto partner = escaped_unit(text, next);
      if (partner && is_low_surrogate(*partner)) {
        next += kEscape;
        unit.reset();
      }
    }
    if (unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      if (!fixed) fixed.emplace(text);
      fixed->replace(pos, kEscape, "\\ufffd");
    }
    pos = next < text.size() ? text.find('\\', next) : std::string_view::npos;
  }
  return fixed;
}

template <class J>
J parse_guarded(std::string_view text, bool& too_deep, bool allow_exceptions) {
  too_deep = false;
  if (auto fixed = without_lone_surrogates(text)) {
    return J::parse(fixed->begin(), fixed->end(), depth_guard<J>(too_deep), allow_exceptions);
  }
  return J::parse(text.begin(), text.end(), depth_guard<J>(too_deep), allow_exceptions);
}

// Reads a text event by event and keeps one scalar member of its top-level
// object, stopping as soon as it has it.
class MemberFinder : public nlohmann::json_sax<Json> {
 public:
  explicit MemberFinder(std::string_view key) : key_(key) {}
  std::optional<Json> found;

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return value(nullptr, false); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    wanted_ = depth_ == 1 && k == key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  template <class T>
  bool value(T&& v, bool usable = true) {
    if (!wanted_ || depth_ != 1) return true;
    if (usable) found = Json(std::forward<T>(v));
    return false;  // what the member holds is known: stop reading
  }
  bool open() {
    if (wanted_ && depth_ == 1) return false;  // the member is no scalar
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  size_t depth_ = 0;
  bool wanted_ = false;
};

}  // namespace

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}

template <class J>
J parse_json_pruned(std::string_view text, bool& too_deep) {
  return parse_guarded<J>(text, too_deep, false);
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
  J value = parse_guarded<J>(text, too_deep, true);
  if (too_deep) throw JsonTooDeep();
  return value;
}

std::string json_failure_reason(const std::exception& failure) {
  if (dynamic_cast<const JsonTooDeep*>(&failure)) {
    return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  }
  std::string_view text = failure.what();
  // nlohmann's texts start with an id in brackets and end with the token it
  // last read, which may be a long piece of the text itself.
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  text = text.substr(0, text.find("; last read: "));
  return std::string(text);
}

std::optional<Json> leading_scalar_member(std::string_view text, std::string_view key) {
  MemberFinder finder(key);
  auto fixed = without_lone_surrogates(text);
  std::string_view readable = fixed ? std::string_view(*fixed) : text;
  Json::sax_parse(readable.begin(), readable.end(), &finder);
  return finder.found;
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
