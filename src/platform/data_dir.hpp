// Where the data folder is: the per-user data folder named after the
// application, unless "data-dir-override.txt" in it names another folder.
// Resolved afresh at every use.
#pragma once

#include <filesystem>
#include <string>

namespace vantiro {

inline constexpr std::string_view kOverrideFile = "data-dir-override.txt";

// The default data folder; throws AppError::msg("cannot resolve app data dir: ...").
std::filesystem::path default_data_dir();

// The data folder in use. Only an unknown default folder fails; an unreadable
// or empty override means the default.
std::filesystem::path resolve_data_dir();

// Chooses the data folder for the next start. A relative folder is made
// absolute first; the override file is replaced atomically.
void set_data_dir(const std::string& dir);

}  // namespace vantiro
