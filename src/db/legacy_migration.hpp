// Moves the data folder of the application's earlier identifier
// ("com.morvale.tarnwick", beside the current default data folder) into the
// default data folder at start, so the user finds the old notes, models and
// recordings in place.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantiro::db {

inline constexpr std::string_view kLegacyIdentifier = "com.morvale.tarnwick";

// Moves the legacy folder's contents into the default data folder when the
// legacy folder holds data and the default folder does not. Runs before the
// data folder is resolved, so a moved "data-dir-override.txt" applies at once.
// Never throws: a failure is logged and the rest of the old data stays where
// it was.
void migrate_legacy_data_dir();

// True when the folder holds "tarnwick.db" or "data-dir-override.txt"
// (links followed; an entry that cannot be read counts as absent).
bool dir_has_data(const std::filesystem::path& dir);

// Copies a file or a whole folder tree, replacing files of the same name.
// Symbolic links are copied as links, never followed. Throws AppError::io with
// the first failure; what was copied so far stays.
void copy_path_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vantiro::db
