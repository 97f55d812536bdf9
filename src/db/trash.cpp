/*
 * Puts notes and folders in the trash, takes them out, deletes them for good and lists them. Two
 * columns carry the state: deleted_at is set while a row is trashed, and deleted_via holds the id
 * of the folder whose deletion took the row along. A folder with its own id there is a trash root;
 * a note trashed by itself has none. trash_folder stamps that id, and restore_folder, purge_folder
 * and list_trash find the group by it. The functions that delete notes return recording paths and
 * leave the files to the caller.
 */
#include "db/trash.hpp"

#include <unordered_set>
#include <vector>

#include "db/database.hpp"
#include "db/folders.hpp"
#include "db/notes.hpp"
#include "db/tags.hpp"
#include "lib/ids.hpp"

namespace vantiro::db {
namespace {

// Ends the walk up the parents even if they form a loop; of a deeper path, the 64 innermost names
// are kept.
constexpr int kMaxLocationDepth = 64;

struct TrashRoot {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  int64_t deleted_at = 0;
};

std::vector<TrashRoot> read_trashed_folder_rows(Connection& conn) {
  std::vector<TrashRoot> roots;
  conn.query(
      "SELECT id, name, parent_id, deleted_at FROM folders\n"
      "         WHERE deleted_via = id ORDER BY deleted_at DESC",
      [&](const Row& row) {
        roots.push_back({row.text(0), row.text(1), row.optional_text(2), row.integer(3)});
      });
  return roots;
}

bool folder_is_live(Connection& conn, const std::optional<std::string>& id) {
  if (!id) return false;
  return conn.query_one<int64_t>(
             "SELECT count(*) FROM folders WHERE id = ?1 AND deleted_at IS NULL",
             [](const Row& row) { return row.integer(0); }, *id) > 0;
}

// Folders below `root` that its deletion must not take along (trash roots of
// their own, folders trashed with another root, live folders) are moved to
// the top level first, so the cascade leaves them and their notes reachable.
void detach_foreign_subfolders(Connection& conn, std::string_view root) {
  struct Place {
    std::optional<std::string> parent_id;
    std::optional<std::string> deleted_via;
  };
  std::unordered_set<std::string> taken{std::string(root)};
  std::vector<std::pair<std::string, Place>> below;
  auto subtree = folder_subtree(conn, root, false);
  for (size_t i = 1; i < subtree.size(); ++i) {
    auto place = conn.query_one<Place>(
        "SELECT parent_id, deleted_via FROM folders WHERE id = ?1",
        [](const Row& row) {
          return Place{row.optional_text(0), row.optional_text(1)};
        },
        subtree[i]);
    if (place.deleted_via == root) taken.insert(subtree[i]);
    below.emplace_back(subtree[i], place);
  }
  // A second pass, once taken is complete. If root A holds trash root B, and B holds C, trashed
  // with B, then B's parent is taken and B moves to the top level; C's parent is not, so C stays
  // under B.
  for (const auto& [id, place] : below) {
    if (!taken.contains(id) && place.parent_id && taken.contains(*place.parent_id)) {
      conn.execute("UPDATE folders SET parent_id = NULL WHERE id = ?1", id);
    }
  }
}

}  // namespace

void trash_folder(Connection& conn, std::string_view id) {
  int64_t now = now_millis();
  for (const auto& folder : folder_subtree(conn, id, true)) {
    conn.execute("UPDATE folders SET deleted_at = ?2, deleted_via = ?3 WHERE id = ?1", folder, now,
                 id);
    // A note already in the trash keeps its own time and marker, so restoring this folder later
    // does not bring it back.
    conn.execute(
        "UPDATE notes SET deleted_at = ?2, deleted_via = ?3\n"
        "             WHERE folder_id = ?1 AND deleted_at IS NULL",
        folder, now, id);
  }
}

void restore_note(Connection& conn, std::string_view id) {
  conn.execute("UPDATE notes SET deleted_at = NULL, deleted_via = NULL WHERE id = ?1", id);
  auto folder = conn.query_optional<std::optional<std::string>>(
      "SELECT folder_id FROM notes WHERE id = ?1",
      [](const Row& row) { return row.optional_text(0); }, id);
  // The outer optional is empty for an unknown note, the inner one for a note in no folder. A note
  // whose folder is missing or still trashed moves to the top level.
  if (folder && *folder && !folder_is_live(conn, *folder)) {
    conn.execute("UPDATE notes SET folder_id = NULL WHERE id = ?1", id);
  }
}

void restore_folder(Connection& conn, std::string_view id) {
  // Matches the root and the folders that went with it; a folder marked with another root's id
  // stays in the trash.
  conn.execute("UPDATE folders SET deleted_at = NULL, deleted_via = NULL WHERE deleted_via = ?1",
               id);
  conn.execute("UPDATE notes SET deleted_at = NULL, deleted_via = NULL WHERE deleted_via = ?1", id);
  auto parent = conn.query_optional<std::optional<std::string>>(
      "SELECT parent_id FROM folders WHERE id = ?1",
      [](const Row& row) { return row.optional_text(0); }, id);
  // A folder restored while its parent is still trashed goes to the top level.
  if (parent && *parent && !folder_is_live(conn, *parent)) {
    conn.execute("UPDATE folders SET parent_id = NULL WHERE id = ?1", id);
  }
}

std::vector<std::string> purge_folder(Connection& conn, std::string_view id) {
  // Read before the delete, as the join needs the note rows. A later failure throws, so the caller
  // gets no paths for notes that a rollback kept.
  auto recordings =
      collect_text_column(conn,
                          "SELECT r.path FROM recordings r JOIN notes n ON n.id = r.note_id\n"
                          "         WHERE n.deleted_via = ?1",
                          id);
  // Opens its own transaction, so the caller must not have one open. Subfolders are detached
  // before the folder row goes, or the cascade would take them.
  Transaction tx(conn);
  detach_foreign_subfolders(conn, id);
  conn.execute("DELETE FROM notes WHERE deleted_via = ?1", id);
  conn.execute("DELETE FROM folders WHERE id = ?1", id);
  tx.commit();
  return recordings;
}

std::vector<std::string> purge_note(Connection& conn, std::string_view id) {
  auto recordings = collect_text_column(conn, "SELECT path FROM recordings WHERE note_id = ?1", id);
  conn.execute("DELETE FROM notes WHERE id = ?1", id);
  return recordings;
}

std::vector<std::string> empty_trash(Connection& conn) {
  auto recordings = collect_text_column(conn,
                                        "SELECT r.path FROM recordings r\n"
                                        "             JOIN notes n ON n.id = r.note_id WHERE "
                                        "n.deleted_at IS NOT NULL");
  Transaction tx(conn);
  conn.execute("DELETE FROM notes WHERE deleted_at IS NOT NULL");
  // A live folder filed under a trashed one survives at the top level.
  conn.execute(
      "UPDATE folders SET parent_id = NULL WHERE deleted_at IS NULL AND parent_id IN\n"
      "             (SELECT id FROM folders WHERE deleted_at IS NOT NULL)");
  conn.execute("DELETE FROM folders WHERE deleted_at IS NOT NULL");
  tx.commit();
  return recordings;
}

// Ask before restore_folder or purge_folder, which clear the marker or delete the notes.
std::vector<std::string> note_ids_trashed_with(Connection& conn, std::string_view root_id) {
  return collect_text_column(conn, "SELECT id FROM notes WHERE deleted_via = ?1", root_id);
}

std::vector<std::string> trashed_note_ids(Connection& conn) {
  return collect_text_column(conn, "SELECT id FROM notes WHERE deleted_at IS NOT NULL");
}

// deleted_via stays as it is, none for a live note, so list_trash shows the note as an entry of
// its own and no folder's restore picks it up.
void mark_note_trashed(Connection& conn, std::string_view note_id) {
  conn.execute("UPDATE notes SET deleted_at = ?2 WHERE id = ?1", note_id, now_millis());
}

// Walks from the folder to the top, gathering names from the inside out, then joins them in
// reverse: Drafts under Work gathers Drafts, Work and gives "Work / Drafts". Trashed folders are
// named too.
std::string folder_location(Connection& conn, const std::optional<std::string>& folder_id) {
  using NameRow = std::pair<std::string, std::optional<std::string>>;
  std::vector<std::string> names;
  std::optional<std::string> current = folder_id;
  for (int lookups = 0; current && lookups < kMaxLocationDepth; ++lookups) {
    std::optional<NameRow> row;
    try {
      row = conn.query_optional<NameRow>(
          "SELECT name, parent_id FROM folders WHERE id = ?1",
          [](const Row& r) {
            return NameRow{r.text(0), r.optional_text(1)};
          },
          *current);
    } catch (const AppError&) {
      // A failed read ends the walk with the names found so far instead of failing the whole
      // listing.
      break;
    }
    if (!row) break;
    names.push_back(std::move(row->first));
    current = std::move(row->second);
  }
  if (names.empty()) return "All Notes";
  std::string location;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!location.empty()) location += " / ";
    location += *it;
  }
  return location;
}

Json list_trash(Connection& conn) {
  // Notes trashed with a folder are left out here and counted in that folder's entry below.
  auto notes = read_note_summaries([&](const auto& on_row) {
    conn.query("SELECT " + std::string(kSummaryColumns) +
                   " FROM notes\n         WHERE deleted_at IS NOT NULL AND "
                   "deleted_via IS NULL ORDER BY deleted_at DESC",
               on_row);
  });
  Json note_list = Json::array();
  for (auto& note : notes) {
    std::string location = folder_location(conn, note.folder_id);
    Json json = to_json(std::move(note));
    json["location"] = std::move(location);
    note_list.push_back(std::move(json));
  }
  Json folder_list = Json::array();
  for (const auto& root : read_trashed_folder_rows(conn)) {
    Json json = Json::object();
    json["id"] = root.id;
    json["name"] = root.name;
    json["location"] = folder_location(conn, root.parent_id);
    // Counts notes from subfolders too, as they carry the same root id.
    json["note_count"] = conn.query_one<int64_t>(
        "SELECT count(*) FROM notes WHERE deleted_via = ?1",
        [](const Row& row) { return row.integer(0); }, root.id);
    json["deleted_at"] = root.deleted_at;
    folder_list.push_back(std::move(json));
  }
  Json listing = Json::object();
  listing["notes"] = std::move(note_list);
  listing["folders"] = std::move(folder_list);
  return listing;
}

}  // namespace vantiro::db
