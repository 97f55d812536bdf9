// JSON as the program uses it. Records are written with `Json`, which keeps
// members in the order we insert them; settings values use `SortedJson`, whose
// members are kept in byte order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantiro {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// Compact JSON text. Invalid UTF-8 in strings is replaced by U+FFFD instead of
// throwing, so one bad byte never breaks a whole answer.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
inline std::string dump_json(const SortedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The deepest nesting of arrays and objects that text from outside may have.
// Copying, comparing and writing a value recurse once per level, so a value
// nested a hundred thousand deep would run the stack out.
inline constexpr int kMaxJsonDepth = 512;

// Parses text that comes from outside the program (a page, a service, a file).
// Text that is not exactly one JSON value, or that nests deeper than
// kMaxJsonDepth, gives a discarded value. The parser itself works without
// recursion, so the limit holds for any input. An escaped lone surrogate
// ("\ud83d" without its partner, as a browser writes half an emoji) reads as
// U+FFFD, the character a browser's own UTF-8 encoder puts in its place.
template <class J>
J parse_json(std::string_view text);

// Parses like parse_json, but keeps what lies within the limit: each array or
// object past it is left out, and `too_deep` says whether one was. Text that
// is not JSON still gives a discarded value.
template <class J>
J parse_json_pruned(std::string_view text, bool& too_deep);

// The same as parse_json, but a failure throws: nlohmann's parse_error for text that is not
// JSON, JsonTooDeep for nesting past the limit.
template <class J>
J parse_json_or_throw(std::string_view text);

class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep();
};

// Why parse_json_or_throw refused a text, as a short phrase for the user:
// "nested deeper than 512 levels", or the reader's account of the syntax error
// with its line and column (never the text itself).
std::string json_failure_reason(const std::exception& failure);

// The member `key` of the top-level object of a JSON text that may not be
// readable as a whole, when the member is a string, a number, a boolean or
// null and the reader meets it before anything it cannot read. Lets a
// message that cannot be read still be answered by its id.
std::optional<Json> leading_scalar_member(std::string_view text, std::string_view key);

// JSON text written directly rather than built as a `Json` first, for answers
// so long that the tree would cost more than the query behind them.
struct JsonText {
  std::string text;
};

// Appends the text as a JSON string, quotes included, byte for byte as
// dump_json writes it: UTF-8 kept as is, the quote, the backslash and the
// control characters escaped, each invalid UTF-8 sequence replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);
// Appends the integer as dump_json writes it.
void append_json_integer(std::string& out, int64_t value);

// An optional value as JSON: the value, or null when absent.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace vantiro
