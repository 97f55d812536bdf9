/*
 * Stores the folder tree as rows that each point at their parent, and guards that shape when rows
 * are added or moved. Inserts and moves check the parent before they write, and a move also climbs
 * the parent links so that no folder ends up below itself. Reads go the other way, from a folder
 * down to its children. Nothing is cached between calls: the state is in the database behind the
 * caller's connection.
 */
#include "db/folders.hpp"

#include <unordered_set>

#include "db/database.hpp"
#include "lib/ids.hpp"

namespace vantiro::db {
namespace {

// Deeper than any tree a user builds; only a damaged database (a cycle of
// parent links) reaches it.
constexpr int kMaxAncestorSteps = 10'000;

// Climbs from `cursor`, the proposed parent, towards the top level. With A above B above C, moving
// A under C visits C, B, then A and answers true; an empty cursor answers false at once.
bool is_self_or_ancestor(Connection& conn, std::string_view id, std::optional<std::string> cursor) {
  for (int step = 0; cursor && step < kMaxAncestorSteps; ++step) {
    if (*cursor == id) return true;
    auto parent = conn.query_optional<std::optional<std::string>>(
        "SELECT parent_id FROM folders WHERE id = ?1",
        [](const Row& row) { return row.optional_text(0); }, *cursor);
    // The outer optional is empty when no such row exists, the inner one when the parent is NULL;
    // either ends the climb.
    cursor = parent ? *parent : std::nullopt;
  }
  // A chain still going after the cap is a cycle of parent links; the move is
  // refused rather than joined to it.
  return cursor.has_value();
}

// A parent that names no folder would fail on the foreign key, whose text
// tells the user nothing about what went wrong.
void require_parent_exists(Connection& conn, const std::optional<std::string>& parent_id) {
  if (!parent_id) return;
  bool exists = conn.query_optional<int64_t>(
                        "SELECT 1 FROM folders WHERE id = ?1",
                        [](const Row& row) { return row.integer(0); }, *parent_id)
                    .has_value();
  if (!exists) throw AppError::msg("folder not found");
}

}  // namespace

Json to_json(const Folder& folder) {
  Json json = Json::object();
  json["id"] = folder.id;
  json["name"] = folder.name;
  json["parent_id"] = folder.parent_id ? Json(*folder.parent_id) : Json(nullptr);
  json["position"] = folder.position;
  json["created_at"] = folder.created_at;
  return json;
}

// Reads by column index, so a SELECT that feeds it must keep the order id, name, parent_id,
// position, created_at.
Folder read_folder_row(const Row& row) {
  return Folder{row.text(0), row.text(1), row.optional_text(2), row.integer(3), row.integer(4)};
}

Folder insert_folder(Connection& conn, std::string_view name,
                     const std::optional<std::string>& parent_id) {
  require_parent_exists(conn, parent_id);
  Folder folder{new_uuid_v4(), std::string(name), parent_id, 0, now_millis()};
  // An empty table gives -1 + 1 = 0; a highest position of 4 gives 5, even if lower numbers are
  // free.
  folder.position = conn.query_one<int64_t>("SELECT COALESCE(MAX(position), -1) + 1 FROM folders",
                                            [](const Row& row) { return row.integer(0); });
  conn.execute(
      "INSERT INTO folders (id, name, parent_id, position, created_at) VALUES (?1, ?2, ?3, ?4, "
      "?5)",
      folder.id, folder.name, folder.parent_id, folder.position, folder.created_at);
  return folder;
}

std::vector<Folder> list_live_folders(Connection& conn) {
  std::vector<Folder> folders;
  conn.query(
      "SELECT id, name, parent_id, position, created_at FROM folders\n"
      "         WHERE deleted_at IS NULL ORDER BY name COLLATE NOCASE ASC, position",
      [&](const Row& row) { folders.push_back(read_folder_row(row)); });
  return folders;
}

void move_folder_row(Connection& conn, std::string_view id,
                     const std::optional<std::string>& parent_id) {
  // A parent id with no row ends the climb with false, so the existence check after it reports
  // that case.
  if (is_self_or_ancestor(conn, id, parent_id)) {
    throw AppError::msg("cannot move a folder into itself or its subfolders");
  }
  require_parent_exists(conn, parent_id);
  if (conn.execute("UPDATE folders SET parent_id = ?2 WHERE id = ?1", id, parent_id) == 0) {
    throw AppError::msg("folder " + std::string(id) + " not found");
  }
}

// The count of changed rows is ignored, so an unknown id goes unreported, unlike in
// move_folder_row.
void rename_folder_row(Connection& conn, std::string_view id, std::string_view name) {
  conn.execute("UPDATE folders SET name = ?2 WHERE id = ?1", id, name);
}

void reorder_folder_rows(Connection& conn, const std::vector<std::string>& ids) {
  Transaction tx(conn);
  // An unknown id still uses up its index, a repeated id keeps its last one, and folders not
  // listed keep their old positions.
  for (size_t index = 0; index < ids.size(); ++index) {
    conn.execute("UPDATE folders SET position = ?2 WHERE id = ?1", ids[index],
                 static_cast<int64_t>(index));
  }
  tx.commit();
}

// Walks down with an explicit stack, so depth costs no recursion. The starting id is returned
// without a lookup. With `live_children_only`, a trashed child is not entered, so live folders
// beneath it are left out too.
std::vector<std::string> folder_subtree(Connection& conn, std::string_view id,
                                        bool live_children_only) {
  std::string_view children_sql =
      live_children_only ? "SELECT id FROM folders WHERE parent_id = ?1 AND deleted_at IS NULL"
                         : "SELECT id FROM folders WHERE parent_id = ?1";
  std::vector<std::string> visited{std::string(id)};
  std::unordered_set<std::string> seen{std::string(id)};
  std::vector<std::string> stack{std::string(id)};
  while (!stack.empty()) {
    // Taken out of the stack first, because the callback grows the stack while `current` is the
    // query's parameter.
    std::string current = std::move(stack.back());
    stack.pop_back();
    conn.query(
        children_sql,
        [&](const Row& row) {
          std::string child = row.text(0);
          // Marked when found, not when popped: if A and B are each other's parent, starting at A
          // gives A, B, and B's child A is dropped here.
          if (!seen.insert(child).second) return;
          visited.push_back(child);
          stack.push_back(std::move(child));
        },
        current);
  }
  return visited;
}

}  // namespace vantiro::db
