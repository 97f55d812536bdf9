// Replacing and removing a note's file without losing what another program
// wrote there meanwhile. An editor or sync tool may replace the file (rename
// into place) or rewrite it in place at any moment, also between the
// mirror's look at the file and its own rename; so the new file is swapped in
// atomically and what came out is looked at afterwards, when nobody can put
// anything there any more.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantiro::vault {

// Where a write to `path` lands: the final target of the links it names, or
// `path` itself when it names no link. A plain write goes through a link, so
// the mirror writes there too and the link stays a link.
std::filesystem::path follow_links(const std::filesystem::path& path);

// The n-th (from 1) name for a conflict copy of `file` made at local `time`:
// "{stem} (conflict {time}).md", then "{stem} (conflict {time} 2).md", ...
std::filesystem::path conflict_copy_name(const std::filesystem::path& file, const std::string& time,
                                         int n);

// The current local time as conflict copies are named.
std::string conflict_copy_time();

// SHA-256 hashes of versions of a file that the app holds elsewhere: a file
// holding one of them loses nothing when it goes.
using KnownVersions = std::vector<std::string>;

// Swaps `temporary` in for whatever is at `target` (put in place when nothing
// is), atomically. What came out is removed when it holds a known version and
// nobody still has it open for writing; otherwise that very file becomes a
// conflict copy beside `target`, so a program still writing it in place
// finishes its write there. Answers the copy's path, if one was kept. When
// the copy cannot be kept, the swap is undone and the failure thrown; a
// directory at `target` is never replaced. Throws AppError::io.
std::optional<std::filesystem::path> swap_into_place(const std::filesystem::path& temporary,
                                                     const std::filesystem::path& target,
                                                     const KnownVersions& known);

// Removes the file at `path` (not a directory) the same way: moved aside
// atomically first, then removed or kept as a conflict copy. A link goes
// as it is: its text lives in its target. When it cannot be moved aside it
// stays; when it cannot be kept, it is put back and the failure thrown.
// Answers the copy's path, if one was kept.
std::optional<std::filesystem::path> take_away(const std::filesystem::path& path,
                                               const KnownVersions& known);

// Where `swap_into_place` and `take_away` move what was at `path` until they
// settle it: "{name}.aside-" and 12 lower-case hexadecimal digits. Neither a
// note's name nor a temporary file's, so neither the reconciliation nor its
// clean-up of temporary files takes it; a crash before it was settled leaves
// it for `settle_aside_file`.
std::filesystem::path aside_path_for(const std::filesystem::path& path);

// The path a file named by `aside_path_for` was moved from; none for other
// names.
std::optional<std::filesystem::path> aside_file_origin(const std::filesystem::path& path);

// Settles a file that a crash left under an `aside_path_for` name: removed
// when it holds a known version, else kept as a conflict copy beside the path
// it came from (answered). Throws AppError::io.
std::optional<std::filesystem::path> settle_aside_file(const std::filesystem::path& aside,
                                                       const KnownVersions& known);

}  // namespace vantiro::vault
