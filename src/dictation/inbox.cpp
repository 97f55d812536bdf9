/*
 * Finds or creates the note for dictation without a target, trying the remembered id, then the
 * title, then an insert, and stores the id so that the next call can take the short way.
 */
#include "dictation/inbox.hpp"

#include "db/notes.hpp"
#include "db/settings.hpp"
#include "lib/error.hpp"

namespace vantiro::dictation {
namespace {

constexpr std::string_view kSetting = "inbox_note_id";

std::optional<std::string> remembered_inbox(db::Connection& conn) {
  auto stored = db::get_setting(conn, kSetting);
  if (!stored || !stored->is_string()) return std::nullopt;
  try {
    auto note = db::get_note_row(conn, stored->get<std::string>());
    // A note marked as deleted counts as gone and leads to the look-up by title too.
    if (!note.deleted_at) return note.id;
  } catch (const AppError&) {
    // A note that is gone leads to the look-up by title.
  }
  return std::nullopt;
}

}  // namespace

std::string ensure_inbox_note(db::Db& db) {
  auto locked = db.lock();
  if (auto id = remembered_inbox(*locked)) return *id;
  auto id = db::find_note_id_by_title(*locked, "Inbox");
  if (!id) id = db::insert_note(*locked, "Inbox", "", std::nullopt).id;
  db::upsert_setting(*locked, kSetting, SortedJson(*id));
  return *id;
}

}  // namespace vantiro::dictation
