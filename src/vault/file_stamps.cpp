/*
 * Takes stamps from the file system and keeps them in two tables: mirror_stamps holds them by
 * note, and the row with id 1 in mirror_stamps_folder names the folder they belong to. Call
 * take_stamps_for before the other database functions: remembered_file does not check the folder,
 * and remember_file writes nothing while that row names another one.
 */
#include "vault/file_stamps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

FileStamp stamp_from(const struct stat& info) {
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5,000,000,020.
  return FileStamp{
      static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
      static_cast<int64_t>(info.st_size),
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::string notes_folder_key(const fs::path& notes_dir) {
  // Normalised as text only, so a folder reached through a symbolic link has a different key from
  // its real path.
  return notes_dir.lexically_normal().string();
}

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return stamp_from(info);
}

std::optional<FileStamp> stamp_of(int dir_fd, const std::string& name) {
  struct stat info {};
  // Flag 0 follows links, as stat does above.
  if (::fstatat(dir_fd, name.c_str(), &info, 0) != 0) return std::nullopt;
  return stamp_from(info);
}

std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
  struct stat info {};
  // lstat describes a link itself, which then fails S_ISREG.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_from(info);
}

void take_stamps_for(db::Connection& conn, const fs::path& notes_dir) {
  std::string folder = notes_folder_key(notes_dir);
  auto current =
      conn.query_optional<std::string>("SELECT notes_dir FROM mirror_stamps_folder WHERE id = 1",
                                       [](const db::Row& row) { return row.text(0); });
  // An empty result equals no folder, so the first use also goes on to write the row.
  if (current == folder) return;
  // One transaction, so stamps of the old folder never stand under the new folder's name.
  db::Transaction tx(conn);
  conn.execute("DELETE FROM mirror_stamps");
  conn.execute("INSERT OR REPLACE INTO mirror_stamps_folder (id, notes_dir) VALUES (1, ?1)",
               folder);
  tx.commit();
}

std::optional<RememberedFile> read_remembered(const db::Row& row, int first) {
  // The path column alone decides whether anything is remembered.
  if (row.is_null(first)) return std::nullopt;
  // Device and inode numbers are unsigned 64-bit; SQLite keeps their bits in
  // a signed integer.
  return RememberedFile{
      row.text(first),
      {static_cast<uint64_t>(row.int64(first + 1)), static_cast<uint64_t>(row.int64(first + 2)),
       row.int64(first + 3), row.int64(first + 4)},
      row.int64(first + 5),
      row.text(first + 6)};
}

std::optional<RememberedFile> remembered_file(db::Connection& conn, std::string_view note_id) {
  std::optional<RememberedFile> found;
  conn.query(
      "SELECT path, device, inode, size, modified_ns, updated_at, mirror_hash\n"
      "             FROM mirror_stamps WHERE note_id = ?1",
      [&](const db::Row& row) { found = read_remembered(row, 0); }, note_id);
  return found;
}

void remember_file(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id,
                   const RememberedFile& file) {
  // The SELECT yields no row when either EXISTS fails, so nothing is inserted and an existing
  // entry stays as it was.
  conn.execute(
      "INSERT OR REPLACE INTO mirror_stamps\n"
      "  (note_id, path, device, inode, size, modified_ns, updated_at, mirror_hash)\n"
      "  SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8\n"
      "  WHERE EXISTS (SELECT 1 FROM notes WHERE id = ?1)\n"
      "    AND EXISTS (SELECT 1 FROM mirror_stamps_folder WHERE id = 1 AND notes_dir = ?9)",
      note_id, file.path, static_cast<int64_t>(file.stamp.device),
      static_cast<int64_t>(file.stamp.inode), file.stamp.size, file.stamp.modified_ns,
      file.updated_at, file.mirror_hash, notes_folder_key(notes_dir));
}

}  // namespace vantiro::vault
