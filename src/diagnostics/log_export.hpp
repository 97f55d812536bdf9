// The log export: the newest log files, each scrubbed, written as one ZIP
// archive the user can attach to a problem report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantiro::diagnostics {

inline constexpr size_t kMaxArchivedLogs = 10;
// Log files rotate at 2 MiB; a file still being appended to while it is read
// is cut here, so the archive stays bounded.
inline constexpr size_t kMaxArchivedLogBytes = 4 * 1024 * 1024;

// The log folder's ".log" files, newest first. Throws AppError "cannot
// resolve the log folder: ..." when there is no log folder to look in.
std::vector<std::filesystem::path> list_log_files();

// Writes the archive of the newest log files to `dest` and answers the
// number of entries. Throws AppError: "no log files found yet", an io error
// for the destination, "zip error: ...".
uint32_t write_log_archive(const std::string& dest);

// The same over a given list (newest first): at most the first ten are taken;
// a file that cannot be read is left out and still counts among the ten.
uint32_t write_log_archive(const std::vector<std::filesystem::path>& log_files,
                           const std::string& dest);

}  // namespace vantiro::diagnostics
