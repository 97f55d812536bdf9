#include "diagnostics/scrub.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "lib/text.hpp"

namespace vantiro::diagnostics {
namespace {

constexpr std::string_view kNotesPlaceholder = "[NOTES_DIR]";
constexpr std::string_view kDataPlaceholder = "[DATA_DIR]";
constexpr std::string_view kHomePlaceholder = "~";
constexpr std::string_view kKeyPlaceholder = "[REDACTED_KEY]";
constexpr std::string_view kNamePlaceholder = "\\<redacted>";
// Every key of the AI service starts with these three characters.
constexpr std::string_view kKeyOpening = "sk-";
constexpr size_t kMinKeyRun = 9;

// ---- the normal form: '/' read as '\', characters lower-cased -------------

// One character's normal form, at most a few UTF-8 bytes.
struct NormalChar {
  char bytes[24];
  size_t size = 0;
  size_t consumed = 0;  // input bytes the character takes
  std::string_view view() const { return {bytes, size}; }
};

void lower_non_ascii(UChar32 code_point, NormalChar& out) {
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, code_point);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) {
    lowered_length = source_length;
    std::copy(source, source + source_length, lowered);
  }
  int32_t written = 0;
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 c;
    U16_NEXT_UNSAFE(lowered, i, c);
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(out.bytes), written, c);
  }
  out.size = static_cast<size_t>(written);
}

char ascii_normal(unsigned char c) {
  if (c == '/') return '\\';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return static_cast<char>(c);
}

// The normal form of the character that begins at `at`. A byte that starts
// no valid UTF-8 sequence stands for itself.
NormalChar normal_char(std::string_view text, size_t at) {
  NormalChar out;
  auto first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) {
    out.bytes[0] = ascii_normal(first);
    out.size = out.consumed = 1;
    return out;
  }
  int32_t offset = static_cast<int32_t>(at);
  UChar32 code_point;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()),
          code_point);
  out.consumed = static_cast<size_t>(offset) - at;
  if (code_point < 0) {
    std::copy(text.begin() + at, text.begin() + offset, out.bytes);
    out.size = out.consumed;
  } else {
    lower_non_ascii(code_point, out);
  }
  return out;
}

std::string normal_form(std::string_view text) {
  std::string normal;
  for (size_t at = 0; at < text.size();) {
    auto c = normal_char(text, at);
    normal.append(c.view());
    at += c.consumed;
  }
  return normal;
}

// The byte length of the run of whole input characters, starting at `at`,
// whose normal form is exactly `normal`; 0 when there is none.
size_t match_length(std::string_view text, size_t at, std::string_view normal) {
  size_t matched = 0;
  size_t end = at;
  while (matched < normal.size()) {
    if (end >= text.size()) return 0;
    auto c = normal_char(text, end);
    if (normal.compare(matched, c.size, c.view()) != 0) return 0;
    matched += c.size;
    end += c.consumed;
  }
  return end - at;
}

// ---- the spellings of a folder ---------------------------------------------

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view path, bool keep_slashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : path) {
    if (is_unreserved(c) || (keep_slashes && c == '/')) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

// The path as written, as it appears in a URL's path, and as one encoded URL
// component; the other slash and letter case are covered by the comparison.
std::vector<std::string> spellings(const std::string& path) {
  std::vector<std::string> all{path};
  for (bool keep_slashes : {true, false}) {
    auto encoded = percent_encoded(path, keep_slashes);
    if (std::find(all.begin(), all.end(), encoded) == all.end()) all.push_back(encoded);
  }
  return all;
}

struct Rule {
  std::string path;
  std::string_view placeholder;
};

struct Folder {
  const std::optional<std::string>& path;
  std::string_view placeholder;
};

// The rules of the folders, longest spelling first so a folder inside another
// is replaced before its parent can claim it; ties keep the order given.
std::vector<Rule> longest_first(std::initializer_list<Folder> folders) {
  std::vector<Rule> rules;
  for (const auto& folder : folders) {
    if (!folder.path) continue;
    for (auto& spelling : spellings(*folder.path)) rules.push_back({spelling, folder.placeholder});
  }
  std::stable_sort(rules.begin(), rules.end(),
                   [](const Rule& a, const Rule& b) { return a.path.size() > b.path.size(); });
  return rules;
}

std::string apply_rules(std::string text, const std::vector<Rule>& rules) {
  for (const auto& rule : rules) text = replace_path_ci(text, rule.path, rule.placeholder);
  return text;
}

// ---- the key and notes-name rules --------------------------------------------

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

std::string redact_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at; (at = text.find(kKeyOpening, copied)) != std::string_view::npos;) {
    size_t run_end = at + kKeyOpening.size();
    while (run_end < text.size() && is_key_char(text[run_end])) ++run_end;
    if (run_end - at - kKeyOpening.size() >= kMinKeyRun) {
      out.append(text.substr(copied, at - copied)).append(kKeyPlaceholder);
      copied = run_end;
    } else {
      // Keep the opening's first character and look again from the next one.
      out.append(text.substr(copied, at + 1 - copied));
      copied = at + 1;
    }
  }
  out.append(text.substr(copied));
  return out;
}

bool ends_note_name(char c) {
  return c == '\n' || c == '\r' || c == '"' || c == '(' || c == ':';
}

std::string redact_note_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t found; (found = text.find(kNotesPlaceholder, at)) != std::string_view::npos;) {
    size_t name_begin = found + kNotesPlaceholder.size();
    out.append(text.substr(at, name_begin - at));
    size_t name_end = name_begin;
    while (name_end < text.size() && !ends_note_name(text[name_end])) ++name_end;
    if (name_end > name_begin) out += kNamePlaceholder;
    at = name_end;
  }
  out.append(text.substr(at));
  return out;
}

// ---- the record --------------------------------------------------------------

std::optional<std::string> without_trailing_separators(std::optional<std::string> folder) {
  if (!folder) return folder;
  while (!folder->empty() && (folder->back() == '/' || folder->back() == '\\')) folder->pop_back();
  if (folder->empty()) return std::nullopt;
  return folder;
}

std::optional<std::string> valid_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_folder() {
  auto candidate = valid_env("USERPROFILE");
  if (!candidate) candidate = valid_env("HOME");
  // A bare root or drive ("/", "C:\") would turn every path into "~".
  if (!candidate || candidate->size() <= 3) return std::nullopt;
  return without_trailing_separators(std::move(candidate));
}

std::mutex g_slot_mutex;
std::shared_ptr<const RedactionPaths> g_slot;

}  // namespace

RedactionPaths redaction_paths_with_home(std::optional<std::string> notes_dir,
                                         std::optional<std::string> data_dir) {
  return {without_trailing_separators(std::move(notes_dir)),
          without_trailing_separators(std::move(data_dir)), home_folder()};
}

bool store_redaction_paths(RedactionPaths paths) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot) return false;
  g_slot = std::make_shared<const RedactionPaths>(std::move(paths));
  return true;
}

std::shared_ptr<const RedactionPaths> stored_redaction_paths() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

std::string replace_path_ci(std::string_view text, std::string_view path,
                            std::string_view replacement) {
  if (path.empty()) return std::string(text);
  const std::string normal_path = normal_form(path);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this offset is already in `out`
  size_t at = 0;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    // An ASCII character has a one-byte normal form: most positions are
    // ruled out by their first byte alone.
    if (c < 0x80 && ascii_normal(c) != normal_path[0]) {
      ++at;
      continue;
    }
    if (size_t length = match_length(text, at, normal_path)) {
      out.append(text.substr(copied, at - copied)).append(replacement);
      at += length;
      copied = at;
      continue;
    }
    at += c < 0x80 ? 1 : normal_char(text, at).consumed;
  }
  out.append(text.substr(copied));
  return out;
}

std::string scrub_text(std::string_view text, const RedactionPaths& paths) {
  std::string scrubbed = apply_rules(
      std::string(text),
      longest_first({{paths.notes_dir, kNotesPlaceholder}, {paths.data_dir, kDataPlaceholder}}));
  scrubbed = apply_rules(std::move(scrubbed), longest_first({{paths.home_dir, kHomePlaceholder}}));
  scrubbed = redact_keys(scrubbed);
  return redact_note_names(scrubbed);
}

std::string scrub_text(std::string_view text) {
  auto stored = stored_redaction_paths();
  if (stored) return scrub_text(text, *stored);
  return scrub_text(text, redaction_paths_with_home(std::nullopt, std::nullopt));
}

}  // namespace vantiro::diagnostics
