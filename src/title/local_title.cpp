/*
 * Builds a short title from the first line that holds a letter or digit. Each line loses its
 * structural marks, then its inline marks; the first one with something left is cut into words,
 * filtered for stop words, capitalised and joined. The words are views into the cleaned line, so
 * that string has to outlive them until the title is joined.
 */
#include "title/local_title.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "lib/text.hpp"
#include "lib/unicode.hpp"

namespace vantiro::title {
namespace {

constexpr std::array<std::string_view, 54> kStopWords = {
    "a",    "an",   "and",   "are",  "as",    "at",    "be",    "but",  "by",   "for",  "from",
    "had",  "has",  "have",  "he",   "her",   "his",   "i",     "if",   "in",   "into", "is",
    "it",   "its",  "me",    "my",   "not",   "of",    "on",    "or",   "our",  "she",  "so",
    "that", "the",  "their", "them", "then",  "there", "these", "they", "this", "to",   "was",
    "we",   "were", "what",  "when", "which", "who",   "will",  "with", "you",  "your"};

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), to_lower_full(word)) != kStopWords.end();
}

bool is_word_mark(char32_t c) {
  return c == U'\'' || c == U'-' || c == U'\u2019';
}

bool is_word_char(char32_t c) {
  return is_alnum(c) || is_word_mark(c);
}

bool has_alnum(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](char32_t c, std::string_view) { found = found || is_alnum(c); });
  return found;
}

// Leading white space only (the end is left alone).
std::string_view drop_leading_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_white_space_char(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// One pass of list, quote, heading and task marks at the line's start.
std::string_view strip_structure_once(std::string_view text) {
  // The order follows how marks are usually nested: "- [ ] 2. Buy milk" becomes "[ ] 2. Buy milk",
  // then "2. Buy milk", then "Buy milk". A line of marks alone gives npos, which the minimum turns
  // into an empty rest.
  size_t marks = text.find_first_not_of("#*+->");
  text = drop_leading_space(text.substr(std::min(marks, text.size())));
  if (text.starts_with("[ ]") || text.starts_with("[x]") || text.starts_with("[X]")) {
    text = drop_leading_space(text.substr(3));
  }
  size_t digits = text.find_first_not_of("0123456789");
  // Digits are dropped only with a dot or bracket right behind them, so "2024 plans" keeps its
  // number.
  if (digits != 0 && digits != std::string_view::npos &&
      (text[digits] == '.' || text[digits] == ')')) {
    text = drop_leading_space(text.substr(digits + 1));
  }
  return text;
}

std::string_view strip_structure(std::string_view line) {
  std::string_view text = trim_unicode(line);
  // Repeats until a pass changes nothing, because marks can be stacked: "> - Buy milk" loses one
  // mark in each of two passes. A pass can only shorten the text, so the loop ends.
  while (true) {
    std::string_view stripped = strip_structure_once(text);
    if (stripped == text) return text;
    text = stripped;
  }
}

// Drops emphasis, code and link marks, and "(http…)" link targets.
std::string strip_inline_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); ++pos) {
    char c = text[pos];
    if (std::string_view("#*_`~[]").find(c) != std::string_view::npos) continue;
    if (c == '(' && text.size() - pos - 1 >= 4 && text.substr(pos + 1).starts_with("http")) {
      // Jumping to the closing bracket drops the whole target, so "[Plan](http…)" leaves "Plan".
      // Without a closing bracket the rest of the line is taken for the target and dropped.
      size_t close = text.find(')', pos);
      if (close == std::string_view::npos) break;
      pos = close;
      continue;
    }
    out.push_back(c);
  }
  return std::string(trim_unicode(out));
}

std::string capitalised(std::string_view word) {
  // Only the first code point changes; the rest keeps its case, so "eBook" becomes "EBook".
  size_t pos = 0;
  char32_t first = next_code_point(word, pos);
  return to_upper_full(first) + std::string(word.substr(pos));
}

std::vector<std::string_view> title_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (auto word = next_title_word(line, pos)) words.push_back(*word);
  std::vector<std::string_view> key_words;
  for (auto word : words) {
    if (key_words.size() == kMaxTitleWords) break;
    if (!is_stop_word(word)) key_words.push_back(word);
  }
  // A single key word says too little, so the line's first words are used instead, stop words
  // included. "Notes on the garden" gives "Notes" and "garden"; "Plan for the week ahead" gives
  // "Plan", "week" and "ahead"; "What is this about" has only "about" and falls back to "What is
  // this".
  if (key_words.size() >= 2) return key_words;
  words.resize(std::min(words.size(), kMaxTitleWords));
  return words;
}

std::string joined_title(const std::vector<std::string_view>& words) {
  std::string title;
  for (auto word : words) {
    if (!title.empty()) title.push_back(' ');
    title += capitalised(word);
  }
  // Measured after capitalising and joining. The cut counts characters and may fall inside a word;
  // if it falls just after a space, the resize removes that space.
  if (count_chars(title) > kMaxTitleChars) {
    title = take_chars(title, kMaxTitleChars);
    auto trimmed = trim_unicode(title);
    title.resize(trimmed.data() - title.data() + trimmed.size());
  }
  return title;
}

}  // namespace

std::optional<std::string_view> next_title_word(std::string_view line, size_t& pos) {
  while (pos < line.size()) {
    size_t start = pos;
    size_t end = pos;
    // The piece: a run of word characters.
    while (end < line.size()) {
      size_t next = end;
      if (!is_word_char(next_code_point(line, next))) break;
      end = next;
    }
    if (end == start) {  // a separator
      // Moves `pos` past the separator, so each turn of the outer loop makes progress.
      next_code_point(line, pos);
      continue;
    }
    // The position moves past the whole piece before its marks are trimmed, so a lone "-" is
    // skipped rather than found again. Inner marks stay: "'well-known'" yields "well-known".
    pos = end;
    std::string_view piece = line.substr(start, end - start);
    // Marks at both ends are not part of the word.
    while (!piece.empty()) {
      size_t next = 0;
      if (!is_word_mark(next_code_point(piece, next))) break;
      piece.remove_prefix(next);
    }
    while (!piece.empty()) {
      // Steps back over continuation bytes to the start of the last character, since U+2019 takes
      // three bytes in UTF-8.
      size_t back = piece.size() - 1;
      while (back > 0 && (static_cast<unsigned char>(piece[back]) & 0xC0) == 0x80) --back;
      size_t next = back;
      if (!is_word_mark(next_code_point(piece, next))) break;
      piece.remove_suffix(piece.size() - back);
    }
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

std::optional<std::string> local_title(std::string_view text) {
  std::optional<std::string> title;
  for_each_line(text, [&](std::string_view line) {
    std::string cleaned = strip_inline_marks(strip_structure(line));
    // Returning true moves on to the next line, so a rule or an empty list item does not end the
    // search.
    if (cleaned.empty() || !has_alnum(cleaned)) return true;
    auto words = title_words(cleaned);
    if (!words.empty()) title = joined_title(words);
    return false;
  });
  return title;
}

}  // namespace vantiro::title
