/*
 * Runs the "suggest_tags" action, splits the answer at commas and attaches the resulting names to
 * the note. The database lock is taken here only after the action has returned, and is then held
 * from the timestamp check to the last attach, so both see the note under one lock.
 */
#include "ai/tags.hpp"

#include "ai/actions.hpp"
#include "db/tags.hpp"
#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"

namespace vantiro::ai {
namespace {

// The answer was computed from the note as it was sent; a note saved since
// then gets no tags from its older text.
void require_unchanged(db::Connection& conn, const std::string& note_id, int64_t sent_at) {
  auto updated_at = conn.query_optional<int64_t>(
      "SELECT updated_at FROM notes WHERE id = ?1", [](const db::Row& row) { return row.int64(0); },
      note_id);
  // A note deleted meanwhile yields an empty optional, which equals no timestamp, so it fails here
  // as well.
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
    // The length is measured after lower-casing, and dropped pieces do not count towards the
    // limit: "#Work, ,Home" gives "work" and "home".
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
  for (const auto& name : names) db::attach_tag(*conn, note_id, name);
  logging::logger(logging::target::ai)->info("applied {} suggested tags", names.size());
  return names;
}

}  // namespace vantiro::ai
