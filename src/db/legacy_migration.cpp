#include "db/legacy_migration.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "db/database.hpp"
#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "platform/data_dir.hpp"
#include "platform/paths.hpp"

namespace vantiro::db {
namespace fs = std::filesystem;

namespace {

// The database and the two files SQLite keeps beside it in WAL mode belong
// together: a database opened beside another database's "-wal" takes that
// log's pages in, and one that arrives without its own "-wal" loses the
// transactions not yet written back. So they move as one unit, or not at all.
constexpr std::array<std::string_view, 3> kDatabaseUnit = {kDatabaseFile, "tarnwick.db-wal",
                                                           "tarnwick.db-shm"};

const std::shared_ptr<spdlog::logger>& db_log() {
  static const auto logger = logging::logger(logging::target::db);
  return logger;
}

std::string path_text(const fs::path& path) {
  return to_valid_utf8(path.string());
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Whether anything, a dangling link included, has this name. An entry whose
// status cannot be read counts as present, so nothing is put in its place.
bool name_taken(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool in_database_unit(const fs::path& name) {
  return std::find(kDatabaseUnit.begin(), kDatabaseUnit.end(), name.native()) !=
         kDatabaseUnit.end();
}

std::vector<fs::path> list_folder(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) throw AppError::io(ec);
  return entries;
}

// A link is copied as the link itself: following it could copy data from
// anywhere, and a link to a parent folder would recurse without end.
void copy_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path target = fs::read_symlink(from, ec);
  if (ec) throw AppError::io(ec);
  if (!fs::is_directory(fs::symlink_status(to, ec))) fs::remove(to, ec);
  fs::create_symlink(target, to, ec);
  if (ec) throw AppError::io(ec);
}

void copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) throw AppError::io(ec);
  for (const auto& entry : list_folder(from)) copy_path_recursive(entry, to / entry.filename());
}

enum class MovedBy { rename, copy };

// A rename, or when that fails a copy that leaves the original in place.
MovedBy move_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return MovedBy::rename;
  copy_path_recursive(from, to);
  return MovedBy::copy;
}

struct MovedFile {
  fs::path from;
  fs::path to;
  MovedBy how;
};

// Puts back what part of the database unit had moved: renamed files return,
// copies (whose originals never left) are removed.
void undo_moves(const std::vector<MovedFile>& moved) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code ec;
    if (it->how == MovedBy::rename) {
      fs::rename(it->to, it->from, ec);
    } else {
      fs::remove_all(it->to, ec);
    }
    if (ec) {
      db_log()->error("legacy data-dir migration: cannot undo the move of {}: {}",
                      path_text(it->to), AppError::io(ec).display());
    }
  }
}

// Moves "tarnwick.db" with its "-wal" and "-shm" files. Nothing moves while
// any of the three names is taken in the default folder, and a failure part
// way puts back what had moved. Without a legacy database its "-wal" and
// "-shm" belong to nothing and stay behind.
void move_database_unit(const fs::path& legacy, const fs::path& target) {
  if (!name_taken(legacy / kDatabaseFile)) return;
  for (auto name : kDatabaseUnit) {
    if (name_taken(target / name)) {
      throw AppError::io_text(path_text(target / name) + ": " + AppError::io_errno(EEXIST).cause());
    }
  }
  std::vector<MovedFile> moved;
  for (auto name : kDatabaseUnit) {
    fs::path from = legacy / name;
    fs::path to = target / name;
    if (!name_taken(from)) continue;
    try {
      moved.push_back({from, to, move_entry(from, to)});
    } catch (const AppError&) {
      std::error_code ec;
      fs::remove_all(to, ec);  // a partial copy: the name was free before
      undo_moves(moved);
      throw;
    }
  }
}

void move_entries(const fs::path& legacy, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw AppError::io(ec);
  auto entries = list_folder(legacy);
  move_database_unit(legacy, target);
  for (const auto& entry : entries) {
    if (in_database_unit(entry.filename())) continue;
    fs::path to = target / entry.filename();
    if (exists_following_links(to)) continue;
    move_entry(entry, to);
  }
  fs::remove(legacy, ec);  // only an emptied folder goes; entries left behind keep it
}

void move_legacy_data(const fs::path& legacy, const fs::path& target) {
  if (!exists_following_links(target)) {
    std::error_code ec;
    fs::rename(legacy, target, ec);
    if (!ec) return;
  }
  move_entries(legacy, target);
}

}  // namespace

bool dir_has_data(const fs::path& dir) {
  return exists_following_links(dir / kDatabaseFile) || exists_following_links(dir / kOverrideFile);
}

void copy_path_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto status = fs::symlink_status(from, ec);
  if (fs::is_symlink(status)) return copy_link(from, to);
  if (fs::is_directory(status)) return copy_folder(from, to);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw AppError::io(ec);
}

void migrate_legacy_data_dir() {
  fs::path target;
  try {
    target = platform::app_data_dir();
  } catch (const AppError&) {
    return;
  }
  if (!target.has_parent_path()) return;
  fs::path legacy = target.parent_path() / kLegacyIdentifier;
  if (!dir_has_data(legacy) || dir_has_data(target)) return;
  try {
    move_legacy_data(legacy, target);
  } catch (const AppError& e) {
    db_log()->error("legacy data-dir migration failed (starting fresh; old data kept at {}): {}",
                    path_text(legacy), e.display());
    return;
  }
  db_log()->info("migrated legacy data dir {} -> {}", path_text(legacy), path_text(target));
}

}  // namespace vantiro::db
