// The local title heuristic: two or three telling words of the first line
// that says something, in title case. A pure function of its text; no
// service is asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantiro::title {

inline constexpr size_t kMaxTitleWords = 3;
inline constexpr size_t kMaxTitleChars = 48;

// The title of a text, or none when no line holds a letter or digit.
std::optional<std::string> local_title(std::string_view text);

// The words of one cleaned line, in order: the line is cut at every character
// that is not a letter, digit, apostrophe, hyphen or U+2019, and those three
// marks are removed from both ends of each piece; empty pieces are skipped.
// Answers the next word from `pos` on, or none at the end of the line.
std::optional<std::string_view> next_title_word(std::string_view line, size_t& pos);

// The text cut into lines at each line feed, a carriage return before it
// removed; a final line feed starts no further line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    start = next;
  }
}

}  // namespace vantiro::title
