#include "ai/tags.hpp"

#include "ai/actions.hpp"
#include "lib/error.hpp"
#include "lib/ids.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"

namespace vantiro::ai {
namespace {

std::string tag_id_for(db::Connection& conn, const std::string& name) {
  auto found = conn.query_optional<std::string>(
      "SELECT id FROM tags WHERE name = ?1 COLLATE NOCASE",
      [](const db::Row& row) { return row.text(0); }, name);
  if (found) return *found;
  std::string id = new_uuid_v4();
  conn.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", id, name);
  return id;
}

// The answer was computed from the note as it was sent; a note saved since
// then gets no tags from its older text.
void require_unchanged(db::Connection& conn, const std::string& note_id, int64_t sent_at) {
  auto updated_at = conn.query_optional<int64_t>(
      "SELECT updated_at FROM notes WHERE id = ?1", [](const db::Row& row) { return row.int64(0); },
      note_id);
  if (updated_at != sent_at) {
    throw AppError::msg("the note changed while tags were being suggested — try again");
  }
}

}  // namespace

std::vector<std::string> parse_suggested_tags(std::string_view answer) {
  std::vector<std::string> names;
  size_t start = 0;
  while (names.size() < kMaxSuggestedTags && start <= answer.size()) {
    size_t comma = answer.find(',', start);
    size_t end = comma == std::string_view::npos ? answer.size() : comma;
    std::string_view piece = trim_unicode(answer.substr(start, end - start));
    while (piece.starts_with('#')) piece.remove_prefix(1);
    std::string name = to_lower_full(piece);
    if (!name.empty() && name.size() <= kMaxTagBytes) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

std::vector<std::string> suggest_and_set_tags(shell::App& app, db::Db& db,
                                              const std::string& note_id) {
  ActionReply reply = run_ai_action(app, db, "suggest_tags", note_id);
  std::vector<std::string> names = parse_suggested_tags(reply.text);
  if (names.empty()) throw AppError::msg("no usable tags in the model response");

  auto conn = db.lock();
  require_unchanged(*conn, note_id, reply.note_updated_at);
  for (const auto& name : names) {
    std::string tag_id = tag_id_for(*conn, name);
    conn->execute("INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)", note_id,
                  tag_id);
  }
  logging::logger(logging::target::ai)->info("applied {} suggested tags", names.size());
  return names;
}

}  // namespace vantiro::ai
