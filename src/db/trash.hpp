// The trash: notes and folders are marked (`deleted_at`, and `deleted_via`
// naming the trash root that took them along), leave every live list and
// stay restorable until purged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "lib/json.hpp"

namespace vantiro::db {

// Trashes the note on its own (`deleted_via` is left alone). The caller
// holds `Db`.
void mark_note_trashed(Connection& conn, std::string_view note_id);

// "Outer / Inner" from the farthest ancestor found (at most 64 names) down to
// the folder; "All Notes" when no name is found. Never fails.
std::string folder_location(Connection& conn, const std::optional<std::string>& folder_id);

// {"notes": [...], "folders": [...]}: the notes trashed on their own and the
// trash roots, most recently trashed first.
Json list_trash(Connection& conn);

// The row changes of the trash commands; the caller holds `Db`. Each purge
// answers the paths of the recording files whose rows it deleted; the notes'
// mirror files are the caller's to remove first.
void trash_folder(Connection& conn, std::string_view id);
// Back to its folder, or to the top when that folder is no longer live.
void restore_note(Connection& conn, std::string_view id);
void restore_folder(Connection& conn, std::string_view id);
std::vector<std::string> purge_note(Connection& conn, std::string_view id);
std::vector<std::string> purge_folder(Connection& conn, std::string_view id);
std::vector<std::string> empty_trash(Connection& conn);

// The notes a purge of the trash root deletes, and those that emptying the
// trash deletes.
std::vector<std::string> note_ids_trashed_with(Connection& conn, std::string_view root_id);
std::vector<std::string> trashed_note_ids(Connection& conn);

}  // namespace vantiro::db
