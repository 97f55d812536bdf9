/*
 * Scans a note's text for double-bracket links, resolves each title to a live note and stores the
 * hits as id pairs in `links`. Rebuilding clears the note's old pairs before inserting new ones.
 * Backlinks read the same table in reverse, from target to source.
 */
#include "db/links.hpp"

#include <algorithm>

#include "lib/text.hpp"

namespace vantiro::db {
namespace {

// Folds ASCII only, as SQLite's NOCASE does in the title lookup, so spellings dropped as
// duplicates would have found the same note.
bool equal_ascii_folded(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

// The target of one link's inner text, or empty when it names nothing.
std::string_view link_target(std::string_view inner) {
  std::string_view trimmed = trim_unicode(inner);
  if (trimmed.empty() || trimmed.find('\n') != std::string_view::npos) return {};
  // "Plan | see here" gives "Plan"; without a bar, find returns npos and substr keeps the whole
  // text.
  return trim_unicode(trimmed.substr(0, trimmed.find('|')));
}

}  // namespace

std::vector<std::string> extract_wikilink_targets(std::string_view content) {
  std::vector<std::string> targets;
  size_t p = 0;
  // Adding to p, not subtracting from size(), avoids unsigned wraparound on empty content.
  while (p + 1 < content.size()) {
    if (content[p] != '[' || content[p + 1] != '[') {
      ++p;
      continue;
    }
    size_t close = content.find("]]", p + 2);
    if (close == std::string_view::npos) {
      ++p;
      continue;
    }
    std::string_view target = link_target(content.substr(p + 2, close - p - 2));
    bool seen = std::any_of(targets.begin(), targets.end(),
                            [&](const std::string& t) { return equal_ascii_folded(t, target); });
    if (!target.empty() && !seen) targets.emplace_back(target);
    // Resumes past the brackets even when nothing was added, so "[[a [[b]]" yields the single
    // target "a [[b".
    p = close + 2;
  }
  return targets;
}

void rebuild_links(Connection& conn, std::string_view note_id, std::string_view content) {
  conn.execute("DELETE FROM links WHERE source_id = ?1", note_id);
  for (const auto& title : extract_wikilink_targets(content)) {
    auto target = find_note_id_by_title(conn, title);
    if (!target || *target == note_id) continue;
    conn.execute("INSERT OR IGNORE INTO links (source_id, target_id) VALUES (?1, ?2)", note_id,
                 *target);
  }
}

std::vector<NoteSummary> get_backlinks(Connection& conn, std::string_view note_id) {
  // Trashed sources are filtered out at read time; IN lists a source once.
  std::string sql = "SELECT " + std::string(kSummaryColumns) +
                    " FROM notes\n         WHERE deleted_at IS NULL AND id IN (SELECT source_id "
                    "FROM links WHERE target_id = ?1)\n         ORDER BY updated_at DESC";
  return read_note_summaries([&](const auto& on_row) { conn.query(sql, on_row, note_id); });
}

}  // namespace vantiro::db
