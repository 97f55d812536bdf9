// The memory of the notes folder's files: for each note, the size,
// modification time (ns), device and inode its file had when it was seen (or
// written) holding exactly the note's content. A file whose stamp is still the
// remembered one need not be read to know what it holds. The memory is kept
// in the database, so it outlives the process; a note's entry is dropped
// whenever its content changes (a trigger), and taking the memory for another
// notes folder forgets everything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace vantiro::vault {

struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file (links followed); none when it cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);
// The same for `name` inside the directory open as `dir_fd`, which spares
// resolving the directory's path again for each of its files.
std::optional<FileStamp> stamp_of(int dir_fd, const std::string& name);

// The stamp of the regular file at `path` itself (links not followed); none
// when something else or nothing is there.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

// The note's file at `path` (relative, "/"-separated) had `stamp` while it
// held exactly the note's content as of `updated_at`, whose SHA-256 is
// `mirror_hash`. The stamp must have been taken before the bytes were read
// (or after they were written, before anyone else could see the file), so a
// later change of the file always shows in its stamp.
struct RememberedFile {
  std::string path;
  FileStamp stamp;
  int64_t updated_at = 0;
  std::string mirror_hash;
  bool operator==(const RememberedFile&) const = default;
};

// The key of a notes folder in the tables about its files.
std::string notes_folder_key(const std::filesystem::path& notes_dir);

// The caller holds `Db` for all of these.

// Makes the memory about `notes_dir`, forgetting what it held about another
// folder. Cheap when it already is.
void take_stamps_for(db::Connection& conn, const std::filesystem::path& notes_dir);

std::optional<RememberedFile> remembered_file(db::Connection& conn, std::string_view note_id);

// Replaces what is remembered of the note's file in `notes_dir`; nothing when
// the note is gone or the memory is about another folder by now.
void remember_file(db::Connection& conn, const std::filesystem::path& notes_dir,
                   std::string_view note_id, const RememberedFile& file);

// The remembered file in the seven columns from `first` on: path, device,
// inode, size, modified_ns, updated_at, mirror_hash of `mirror_stamps` (all
// null, as a LEFT JOIN gives when nothing is remembered: none).
std::optional<RememberedFile> read_remembered(const db::Row& row, int first);

}  // namespace vantiro::vault
