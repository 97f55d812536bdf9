// JSON as the program uses it. Records are written with `Json`, which keeps
// members in the order we insert them; settings values use `SortedJson`, whose
// members are kept in byte order.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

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

// An optional value as JSON: the value, or null when absent.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace vantiro
