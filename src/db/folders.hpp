// Folders: the tree that notes are filed in. The store functions take the
// connection of a caller that already holds `Db`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "lib/json.hpp"

namespace vantiro::db {

struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  int64_t position = 0;
  int64_t created_at = 0;
};

Json to_json(const Folder& folder);

// Columns id, name, parent_id, position, created_at.
Folder read_folder_row(const Row& row);

// Adds a live folder with a new id, placed after every folder there is
// (trashed ones included). The name is stored as given.
Folder insert_folder(Connection& conn, std::string_view name,
                     const std::optional<std::string>& parent_id);

// Live folders by name (NOCASE), then position.
std::vector<Folder> list_live_folders(Connection& conn);

// Re-parents a folder (none: top level). Msg "cannot move a folder into
// itself or its subfolders" when the new parent is the folder or lies below
// it; Msg "folder {id} not found" when there is no such folder.
void move_folder_row(Connection& conn, std::string_view id,
                     const std::optional<std::string>& parent_id);

void rename_folder_row(Connection& conn, std::string_view id, std::string_view name);

// Positions 0, 1, 2, ... in list order, all or none.
void reorder_folder_rows(Connection& conn, const std::vector<std::string>& ids);

// The folder and every folder below it, live or trashed, the folder first.
// Each is visited once, so a damaged tree with a cycle still ends.
std::vector<std::string> folder_subtree(Connection& conn, std::string_view id,
                                        bool live_children_only);

}  // namespace vantiro::db
