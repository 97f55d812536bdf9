// Where the notes folder is: the setting `notes_dir` when it holds a non-blank
// string, else "Vantiro" (or an existing older "Tarnwick") in the user's
// Documents folder. Resolved afresh at each use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "shell/app.hpp"

namespace vantiro::vault {

// The folder for a configured value (none: not set). Throws Msg "cannot
// resolve the Documents folder: unknown path" when there is no home.
std::filesystem::path default_notes_dir(const std::optional<std::string>& configured);

// The caller holds `Db`.
std::filesystem::path resolve_notes_dir(db::Connection& conn);

// Takes `Db` itself for the settings read only: the caller must not hold it.
std::filesystem::path app_notes_dir(shell::App& app);

// The managed `Db`; a missing state is a programming fault (std::logic_error).
db::Db& require_db(shell::App& app);

}  // namespace vantiro::vault
