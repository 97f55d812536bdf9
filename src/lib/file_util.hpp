#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantiro {

// Writes the whole content to a temporary file beside the target, flushes it
// to disk and renames it over the target, so a reader sees the old content or
// the new, never a part. Throws AppError::io.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

// Writes the content to a new temporary file beside the target (flushed to
// disk when asked) and answers its path; the caller renames or removes it.
// Throws AppError::io.
std::filesystem::path write_temporary_file(const std::filesystem::path& target,
                                           std::string_view content, bool flush);

// The whole file's bytes. Throws AppError::io.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace vantiro
