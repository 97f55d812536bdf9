// The trash: notes and folders are marked (`deleted_at`, and `deleted_via`
// naming the trash root that took them along), leave every live list, have
// their mirror files in ".trash", and stay restorable until purged.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "shell/router.hpp"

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

std::span<const Command> trash_commands();

}  // namespace vantiro::db
