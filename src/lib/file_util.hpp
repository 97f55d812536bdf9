#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace vantiro {

// The system's calls end a path at its first NUL byte, so a path text that
// holds one would name another file than the one given (".../a.md\0.zip"
// would write "a.md"). Every path from outside is checked with this.
bool holds_nul(std::string_view path);
// The failure for such a path: Io "file name contained an unexpected NUL byte".
AppError nul_in_path_error();
// Throws nul_in_path_error() when the path holds a NUL byte.
void require_no_nul(std::string_view path);
// Checks a file that an export is to write: no NUL byte, and an absolute path
// (a relative one would land in whatever folder the app was started from).
// Throws Msg "export destination must be an absolute path: " and the path.
void require_export_destination(std::string_view dest);

// Writes the whole content to a temporary file beside the target, flushes it
// to disk and renames it over the target, so a reader sees the old content or
// the new, never a part. Throws AppError::io.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

// Writes the content to a new temporary file beside the target (flushed to
// disk when asked) and answers its path; the caller renames or removes it.
// Throws AppError::io.
std::filesystem::path write_temporary_file(const std::filesystem::path& target,
                                           std::string_view content, bool flush);

// A fresh name beside the target of the form `write_temporary_file` gives.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// True for the names `write_temporary_file` gives: the target's name, then
// ".tmp-" and 12 lower-case hexadecimal digits.
bool is_temporary_file_name(std::string_view name);

// True for a regular file (not reached through a link) last written before
// `moment`: what a run that started then finds left by an earlier one.
bool is_plain_file_written_before(const std::filesystem::path& path,
                                  std::filesystem::file_time_type moment);

// The whole file's bytes. Throws AppError::io.
std::string read_file_bytes(const std::filesystem::path& path);

// What a directory's listing says an entry is, without a look at the entry
// itself; Unknown where the file system does not tell.
enum class EntryType { Regular, Directory, Link, Other, Unknown };

struct DirectoryEntry {
  std::string name;
  EntryType type;
};

// A directory open for listing and for looking at its entries by name, which
// spares resolving the directory's path again for each of them.
class OpenDirectory {
 public:
  explicit OpenDirectory(const std::filesystem::path& dir);
  ~OpenDirectory();
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Every entry but "." and ".."; none when the directory is not open or
  // cannot be read.
  std::optional<std::vector<DirectoryEntry>> entries() const;
  // The entry's type: the listing's, or where it does not tell, a look at the
  // entry itself (a link is not followed); Other when it cannot be looked at.
  EntryType type_of(const DirectoryEntry& entry) const;

 private:
  int fd_;
};

}  // namespace vantiro
