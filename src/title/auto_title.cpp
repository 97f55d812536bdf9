/*
 * Decides whether a note may be named automatically, picks a title and stores it. The note is read
 * under a short lock, its date heading is set aside, and the remaining text must have enough
 * substance. The local heuristic then gives a title, which a usable AI reply replaces. Since the
 * request runs without the database lock, the final update checks again that the note has not
 * changed, and only a stored title leads to relocated attachments and a new mirror.
 */
#include "title/auto_title.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "ai/client.hpp"
#include "ai/key.hpp"
#include "db/notes.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"
#include "shell/blocking_job.hpp"
#include "title/local_title.hpp"
#include "vault/attachments.hpp"
#include "vault/mirror.hpp"

namespace vantiro::title {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr size_t kMinHeadingBytes = 6;
constexpr size_t kMinRuleBytes = 3;
constexpr size_t kSubstanceChars = 150;
constexpr size_t kSubstanceLines = 3;
constexpr size_t kCloudSourceChars = 1500;
constexpr size_t kMaxCloudWords = 4;

constexpr std::string_view kTitleModel = "claude-haiku-4-5-20251001";
constexpr uint32_t kTitleMaxTokens = 32;
constexpr std::chrono::seconds kTitleTimeout{15};
constexpr std::string_view kTitleSystem =
    "You name personal notes. Reply with only a 2-3 word title for the note — no quotes, no "
    "trailing punctuation, no explanations.";

bool is_blank(std::string_view line) {
  return trim_unicode(line).empty();
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
  size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

// Digit runs are measured whole, so "20245" is a run of five and does not count as containing
// 2024. Only runs of four reach std::stoi, which therefore cannot overflow; a run such as "0007"
// fails the range and the scan goes on.
bool has_year(std::string_view heading) {
  for (size_t pos = 0; pos < heading.size();) {
    if (heading[pos] < '0' || heading[pos] > '9') {
      ++pos;
      continue;
    }
    size_t end = heading.find_first_not_of("0123456789", pos);
    if (end == std::string_view::npos) end = heading.size();
    if (end - pos == 4) {
      int year = std::stoi(std::string(heading.substr(pos, 4)));
      if (year >= 1970 && year <= 2999) return true;
    }
    pos = end;
  }
  return false;
}

// The trimmed line must repeat one mark throughout: "---" and "*****" pass, while "-*-" and "- -
// -" do not.
bool is_rule(std::string_view line) {
  auto trimmed = trim_unicode(line);
  if (trimmed.size() < kMinRuleBytes) return false;
  for (char mark : {'-', '*', '_'}) {
    if (trimmed.find_first_not_of(mark) == std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

// Removes the quote marks ", ', U+201C and U+201D from both ends.
std::string_view strip_quotes(std::string_view text) {
  constexpr std::array<std::string_view, 4> kQuotes = {"\"", "'", "\u201C", "\u201D"};
  bool changed = true;
  // Passes repeat until nothing is removed, since quotes can be nested in an order other than the
  // array's: '"Plan"' loses the single quotes in the first pass and the double quotes in the
  // second.
  while (changed && !text.empty()) {
    changed = false;
    for (auto quote : kQuotes) {
      if (text.starts_with(quote)) {
        text.remove_prefix(quote.size());
        changed = true;
      }
      if (text.ends_with(quote) && !text.empty()) {
        text.remove_suffix(quote.size());
        changed = true;
      }
    }
  }
  return text;
}

size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for_each_code_point(text, [&](char32_t c, std::string_view) {
    bool space = is_white_space_char(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  });
  return words;
}

std::optional<std::string> cloud_title(db::Db& db, shell::App& app, std::string_view source) {
  try {
    ai::MessagesRequest request{
        .api_key = ai::read_ai_key(db),
        .model = std::string(kTitleModel),
        .system = std::string(kTitleSystem),
        .user_text = "Name this note:\n\n" + take_chars(source, kCloudSourceChars),
        .timeout = kTitleTimeout,
        .max_tokens = kTitleMaxTokens,
    };
    // The request is built before this call, so the key is read from the database first and the
    // blocking job only does the network call. An AppError from either step, or an unusable reply,
    // ends as none.
    return usable_cloud_title(
        shell::run_blocking(app, "AI request", [&] { return ai::call_messages_api(request); }));
  } catch (const AppError&) {
    return std::nullopt;  // the local title stands
  }
}

// Stores the title unless the user titled the note, trashed it or saved it
// since it was read; answers the relocation, or none when nothing changed.
std::optional<std::optional<vault::AttachmentRelocation>> store_title(db::Db& db,
                                                                      const db::Note& note,
                                                                      const std::string& title) {
  auto conn = db.lock();
  // The conditions sit in the UPDATE itself, so check and write are one step. The caller's copy of
  // the note may be as old as the AI request was long; comparing `updated_at` keeps a title drawn
  // from outdated text from being stored. The outer optional tells whether a row changed, the
  // inner one is the relocation's own answer.
  auto changed = conn->execute(
      "UPDATE notes SET title = ?2 WHERE id = ?1 AND user_titled = 0 AND deleted_at IS NULL "
      "AND updated_at = ?3",
      note.id, title, note.updated_at);
  if (changed == 0) return std::nullopt;
  return vault::relocate_attachments(*conn, note.id);
}

}  // namespace

bool is_date_heading(std::string_view first_line) {
  // The second trim removes blanks that stood inside the emphasis marks, as in "** Friday, 7 June
  // 2024 **"; without it the weekday would not be at the start.
  std::string_view heading = trim_unicode(strip_chars(trim_unicode(first_line), "_*"));
  if (heading.size() < kMinHeadingBytes) return false;
  bool weekday = std::any_of(kWeekdays.begin(), kWeekdays.end(),
                             [&](std::string_view day) { return heading.starts_with(day); });
  return weekday && has_year(heading);
}

std::string title_source(std::string_view content) {
  auto lines = lines_of(content);
  if (lines.empty() || !is_date_heading(lines[0])) return std::string(content);
  // Blank lines are skipped on both sides of one optional rule: "Friday, 7 June 2024", a blank
  // line, "---" and "Call the bank" give "Call the bank". When nothing follows the heading the
  // result is empty, which has_substance() then turns down.
  size_t next = 1;
  while (next < lines.size() && is_blank(lines[next])) ++next;
  if (next < lines.size() && is_rule(lines[next])) ++next;
  while (next < lines.size() && is_blank(lines[next])) ++next;
  std::string source;
  for (size_t i = next; i < lines.size(); ++i) {
    if (i > next) source.push_back('\n');
    source.append(lines[i]);
  }
  return source;
}

bool has_substance(std::string_view source) {
  if (count_chars(source) >= kSubstanceChars) return true;
  auto lines = lines_of(source);
  auto filled = std::count_if(lines.begin(), lines.end(),
                              [](std::string_view line) { return !is_blank(line); });
  return static_cast<size_t>(filled) >= kSubstanceLines;
}

std::optional<std::string> usable_cloud_title(std::string_view reply) {
  std::string_view text = strip_quotes(trim_unicode(reply));
  while (text.ends_with('.') || text.ends_with('!')) text.remove_suffix(1);
  size_t words = word_count(text);
  if (words < 1 || words > kMaxCloudWords) return std::nullopt;
  if (count_chars(text) > kMaxTitleChars) return std::nullopt;
  // word_count() takes a line feed for ordinary white space, so "Garden" and "Plans" on two lines
  // pass as two words and must be turned down here.
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

Json auto_title_note(shell::App& app, db::Db& db, const std::string& note_id) {
  // The lambda limits the lock to reading the row; the note is worked on as a copy while the AI
  // request may be running.
  db::Note note = [&] {
    auto conn = db.lock();
    return db::get_note_row(*conn, note_id);
  }();
  if (note.deleted_at || note.user_titled) return nullptr;
  std::string source = title_source(note.content);
  if (!has_substance(source)) return nullptr;
  // Computed even when a key is set: it is the fallback for a failed request, and a text without a
  // local title is never sent to the service.
  auto title = local_title(source);
  if (!title) return nullptr;
  if (ai::has_ai_key(db)) {
    if (auto cloud = cloud_title(db, app, source)) title = std::move(cloud);
  }
  if (*title == note.title) return nullptr;

  auto relocated = store_title(db, note, *title);
  if (!relocated) return nullptr;
  // Runs after store_title() has returned and its connection has gone out of scope.
  vault::mirror_note(app, note.id);
  Json result = Json::object();
  result["title"] = *title;
  result["relocated"] = vault::to_json(*relocated);
  return result;
}

}  // namespace vantiro::title
