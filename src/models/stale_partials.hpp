// The ".partial" files that a download or a custom-model addition leaves
// behind when the application is killed mid-way. Nothing else ever removes
// them, nothing lists them, and they can be as large as the model.
#pragma once

#include <filesystem>
#include <functional>

#include "models/downloads.hpp"
#include "shell/app.hpp"

namespace vantiro::models {

// Removes what earlier runs left: in the models folder, the ".partial" file
// of each catalogue model that is not downloading and was last written
// before `started`; in the custom folder, the copies "<name>.<hex>.partial"
// last written before `started` (their random names are never reused).
// Logs each removal. Never throws: it runs as a start-up job.
void remove_stale_partials(Downloads& downloads, std::filesystem::file_time_type started);

// The start-up job: `remove_stale_partials` with the app's `Downloads` and
// the time of this call, so that what this run writes later is newer.
std::function<void()> stale_partials_job(shell::App& app);

}  // namespace vantiro::models
