#include "notes/note_commands.hpp"

#include <filesystem>

#include "db/database.hpp"
#include "db/links.hpp"
#include "db/notes.hpp"
#include "db/tags.hpp"
#include "lib/hash.hpp"
#include "vault/attachments.hpp"
#include "vault/mirror.hpp"
#include "vault/mirror_backlog.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::notes {

// The commands are thin over the store.
using namespace db;

namespace {

Json create_note(shell::App& app, Db& db, const std::optional<std::string>& title,
                 const std::optional<std::string>& content,
                 const std::optional<std::string>& folder_id) {
  Note note = [&] {
    auto conn = db.lock();
    return insert_note(*conn, title.value_or("Untitled"), content.value_or(""), folder_id);
  }();
  vault::mirror_note(app, note.id);
  return to_json(note);
}

// A save sent with the hash of the content it was made from never replaces,
// unseen, a version that came in meanwhile (an outside edit taken in from the
// note's file while the user was typing): that version is kept as a conflict
// copy first. Answers the copy's relative path, or nothing.
//
// When the copy cannot be written, the save still goes through: that version
// also lies in the note's file, which is then no longer taken for one the
// mirror wrote (its hash is dropped), so nothing replaces it before it was
// kept as a conflict copy.
std::optional<std::string> keep_unseen_version(shell::App& app, Connection& conn,
                                               const std::string& id, const std::string& base_hash,
                                               const std::string& content) {
  auto stored = conn.query_optional<std::string>(
      "SELECT content FROM notes WHERE id = ?1", [](const Row& row) { return row.text(0); }, id);
  if (!stored || *stored == content || sha256_hex(*stored) == base_hash) return std::nullopt;
  std::filesystem::path notes_dir;
  try {
    notes_dir = vault::resolve_notes_dir(conn);
    return vault::keep_note_conflict_copy(conn, notes_dir, id, *stored);
  } catch (const AppError& error) {
    vault::log_mirror_failure(error);
    conn.execute("UPDATE notes SET mirror_hash = NULL WHERE id = ?1", id);
    vault::mirror_backlog(app).failed(id, notes_dir, error);
    return std::nullopt;
  }
}

// Saves title and content, rebuilds the note's links in one transaction, then
// moves the attachment folder when the title changed and rewrites the mirror.
Json update_note(shell::App& app, Db& db, const std::string& id, const std::string& title,
                 const std::string& content, const std::optional<std::string>& base_hash) {
  int64_t updated_at = 0;
  std::optional<vault::AttachmentRelocation> relocated;
  std::optional<std::string> conflict_copy;
  {
    auto conn = db.lock();
    if (base_hash) conflict_copy = keep_unseen_version(app, *conn, id, *base_hash, content);
    Transaction tx(*conn);
    auto stored_title = conn->query_one<std::string>(
        "SELECT title FROM notes WHERE id = ?1", [](const Row& row) { return row.text(0); }, id);
    updated_at = update_note_row(*conn, id, title, content);
    rebuild_links(*conn, id, content);
    tx.commit();
    if (title != stored_title) relocated = vault::relocate_attachments(*conn, id);
  }
  vault::mirror_note(app, id);
  Json result = Json::object();
  result["updated_at"] = updated_at;
  result["relocated"] = vault::to_json(relocated);
  result["conflict_copy"] = conflict_copy ? Json(*conflict_copy) : Json();
  return result;
}

Json move_note_to_folder(shell::App& app, Db& db, const std::string& id,
                         const std::optional<std::string>& folder_id) {
  {
    auto conn = db.lock();
    set_note_folder(*conn, id, folder_id);
  }
  vault::mirror_note(app, id);
  return nullptr;
}

Json title_pairs(const std::vector<std::pair<std::string, std::string>>& titles) {
  Json list = Json::array();
  for (const auto& [id, title] : titles) list.push_back(Json::array({id, title}));
  return list;
}

}  // namespace

std::span<const Command> note_commands() {
  static const Command kCommands[] = {
      {"get_note", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         return to_json(get_note_row(*db.lock(), id));
       }},
      {"list_notes", false,
       [](Call& call) -> HandlerResult {
         auto& db = call.state<Db>("db");
         auto sort = call.optional_text("sort");
         auto trashed = call.optional_boolean("trashed");
         // Lists run to many thousands of notes: their answer is written
         // straight from the rows.
         return note_summaries_json(*db.lock(), sort.value_or("modified"), trashed.value_or(false));
       }},
      {"search_notes", false,
       [](Call& call) -> HandlerResult {
         auto& db = call.state<Db>("db");
         auto query = call.text("query");
         return search_notes_json(*db.lock(), query);
       }},
      {"list_note_titles", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         return title_pairs(list_note_titles(*db.lock()));
       }},
      {"create_note", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto title = call.optional_text("title");
         auto content = call.optional_text("content");
         auto folder_id = call.optional_text("folderId");
         return create_note(call.app(), db, title, content, folder_id);
       }},
      {"update_note", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         auto title = call.text("title");
         auto content = call.text("content");
         auto base_hash = call.optional_text("baseHash");
         return update_note(call.app(), db, id, title, content, base_hash);
       }},
      {"set_note_pinned", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         auto pinned = call.boolean("pinned");
         set_note_pinned(*db.lock(), id, pinned);
         return nullptr;
       }},
      {"set_note_user_titled", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         auto user_titled = call.boolean("userTitled");
         set_note_user_titled(*db.lock(), id, user_titled);
         return nullptr;
       }},
      {"move_note_to_folder", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         auto folder_id = call.optional_text("folderId");
         return move_note_to_folder(call.app(), db, id, folder_id);
       }},
      {"get_backlinks", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         return to_json(get_backlinks(*db.lock(), id));
       }},
      {"resolve_wikilink", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto title = call.text("title");
         auto id = find_note_id_by_title(*db.lock(), title);
         return id ? Json(*id) : Json(nullptr);
       }},
      {"get_note_tags", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         return get_note_tags(*db.lock(), id);
       }},
      {"set_note_tags", false,
       [](Call& call) -> Json {
         auto& db = call.state<Db>("db");
         auto id = call.text("id");
         auto tags = call.text_list("tags");
         set_note_tags(*db.lock(), id, tags);
         return nullptr;
       }},
  };
  return kCommands;
}

}  // namespace vantiro::notes
