#pragma once

#include <filesystem>
#include <string_view>

namespace vantiro {

// Writes the whole content to a temporary file beside the target, flushes it
// to disk and renames it over the target, so a reader sees the old content or
// the new, never a part. Throws AppError::io.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace vantiro
