/*
 * Links notes to shared tag rows through note_tags. set_note_tags clears a note's links and adds
 * them again through attach_tag, inside its own transaction, so the caller must not have one open.
 */
#include "db/tags.hpp"

#include "lib/ids.hpp"
#include "lib/text.hpp"

namespace vantiro::db {

void attach_tag(Connection& conn, std::string_view note_id, std::string_view name) {
  auto tag_id = conn.query_optional<std::string>(
      "SELECT id FROM tags WHERE name = ?1 COLLATE NOCASE",
      [](const Row& row) { return row.text(0); }, name);
  if (!tag_id) {
    tag_id = new_uuid_v4();
    conn.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", *tag_id, name);
  }
  // "Work" and "work" find the same tag id, so one list can ask for a link twice; OR IGNORE skips
  // a row that breaks a uniqueness constraint.
  conn.execute("INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)", note_id,
               *tag_id);
}

std::vector<std::string> get_note_tags(Connection& conn, std::string_view note_id) {
  return collect_text_column(conn,
                             "SELECT t.name FROM tags t JOIN note_tags nt ON nt.tag_id = t.id\n"
                             "         WHERE nt.note_id = ?1 ORDER BY t.name",
                             note_id);
}

void set_note_tags(Connection& conn, std::string_view note_id,
                   const std::vector<std::string>& tags) {
  Transaction tx(conn);
  conn.execute("DELETE FROM note_tags WHERE note_id = ?1", note_id);
  for (const auto& entry : tags) {
    std::string_view name = trim_unicode(entry);
    while (name.starts_with('#')) name.remove_prefix(1);
    // " ##idea " arrives here as "idea", and a lone "#" as an empty name.
    if (!name.empty()) attach_tag(conn, note_id, name);
  }
  tx.commit();
}

}  // namespace vantiro::db
