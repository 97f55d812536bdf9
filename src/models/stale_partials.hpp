// The ".partial" files that a download or a custom-model addition leaves
// behind when the application is killed mid-way. Nothing else ever removes
// them, nothing lists them, and they can be as large as the model.
#pragma once

#include <filesystem>

#include "models/downloads.hpp"

namespace vantiro::models {

// Removes what earlier runs left: in the models folder, the ".partial" file
// of each catalogue model that is not downloading and was last written
// before `started`; in the custom folder, the copies "<name>.<hex>.partial"
// last written before `started` (their random names are never reused).
// Logs each removal. Never throws: it runs as a start-up job.
void remove_stale_partials(Downloads& downloads, std::filesystem::file_time_type started);

}  // namespace vantiro::models
