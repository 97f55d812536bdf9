#include "vault/mirror.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/notes.hpp"
#include "db/settings.hpp"
#include "lib/crash_point.hpp"
#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/hash.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "vault/file_names.hpp"
#include "vault/file_stamps.hpp"
#include "vault/file_swap.hpp"
#include "vault/mirror_backlog.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFolderDepth = 64;
constexpr int kMaxNumberedName = 999;
constexpr std::string_view kTrashDir = ".trash";
// How long a full re-mirror holds the database at a time.
constexpr auto kRemirrorSlice = std::chrono::milliseconds(20);
// New files flushed to disk together.
constexpr size_t kBatchSize = 1000;

const auto& log() {
  static const auto logger = logging::logger(logging::target::vault);
  return logger;
}

struct StoredMirror {
  std::optional<std::string> path;
  std::optional<std::string> hash;
};

// A recorded path is only followed when it stays inside the notes folder.
bool is_safe_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  while (!path.empty()) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

StoredMirror read_stored_mirror(db::Connection& conn, std::string_view note_id) {
  auto stored = conn.query_optional<StoredMirror>(
      "SELECT mirror_path, mirror_hash FROM notes WHERE id = ?1",
      [](const db::Row& row) {
        return StoredMirror{row.optional_text(0), row.optional_text(1)};
      },
      note_id);
  if (!stored || !stored->path || !is_safe_relative(*stored->path)) return {};
  return *stored;
}

// The note's folder chain as directory names, outermost first; at most the 64
// folders nearest the note. A missing folder row ends the chain.
std::string folder_directory(db::Connection& conn, std::optional<std::string> folder_id) {
  using FolderRow = std::pair<std::string, std::optional<std::string>>;
  std::vector<std::string> names;
  for (size_t depth = 0; depth < kMaxFolderDepth && folder_id; ++depth) {
    auto row = conn.query_optional<FolderRow>(
        "SELECT name, parent_id FROM folders WHERE id = ?1",
        [](const db::Row& r) {
          return FolderRow{r.text(0), r.optional_text(1)};
        },
        *folder_id);
    if (!row) break;
    names.push_back(sanitize_file_name(row->first));
    folder_id = row->second;
  }
  std::string directory;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!directory.empty()) directory += '/';
    directory += *it;
  }
  return directory;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The bytes of the regular file at `path`; none when nothing, or something
// other than a regular file, is there.
std::optional<std::string> read_existing_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return read_file_bytes(path);
}

// The stamp of the regular file at `target` when it holds exactly the note's
// content. The size is looked at first, so most changed files are not read,
// and a file whose stamp is the one remembered for this content is not read
// at all. The stamp is taken before the bytes are read: a file changed
// meanwhile shows a newer stamp next time.
std::optional<FileStamp> stamp_if_holding(const fs::path& target, const RememberedFile& wanted,
                                          std::string_view content,
                                          const std::optional<RememberedFile>& remembered) {
  auto stamp = regular_file_stamp(target);
  if (!stamp || static_cast<uint64_t>(stamp->size) != content.size()) return std::nullopt;
  if (remembered && remembered->path == wanted.path &&
      remembered->mirror_hash == wanted.mirror_hash && remembered->stamp == *stamp) {
    return stamp;
  }
  try {
    if (read_file_bytes(target) != content) return std::nullopt;
  } catch (const AppError&) {
    return std::nullopt;
  }
  return stamp;
}

// A note's file was moved aside with the edit made to it outside the app.
void log_kept_version(const fs::path& file, const fs::path& copy) {
  log()->warn("notes mirror: {} was changed outside the app; its text is kept in {}",
              to_valid_utf8(file.string()), to_valid_utf8(copy.string()));
}

// A file written beside its target, removed unless it was put in place.
class TemporaryFile {
 public:
  // Writes the bytes beside `target`, flushed.
  TemporaryFile(const fs::path& target, std::string_view content)
      : path_(write_temporary_file(target, content, true)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Swaps it in for `target` (see `swap_into_place`). Answers the stamp the
  // file had before anyone else could see it.
  FileStamp put_in_place(const fs::path& target, const KnownVersions& known) {
    auto stamp = regular_file_stamp(path_);
    if (!stamp) throw AppError::io_errno(ENOENT);
    auto kept = swap_into_place(path_, target, known);
    path_.clear();
    if (kept) log_kept_version(target, *kept);
    return *stamp;
  }

 private:
  fs::path path_;
};

void record_mirror(db::Connection& conn, std::string_view note_id, const std::string& relative,
                   const std::optional<std::string>& hash) {
  conn.execute("UPDATE notes SET mirror_path = ?2, mirror_hash = ?3 WHERE id = ?1", note_id,
               relative, hash);
}

bool claimed_by_other_note(db::Connection& conn, const std::string& path,
                           std::string_view note_id) {
  return conn.query_one<int64_t>(
             "SELECT count(*) FROM notes WHERE mirror_path = ?1 AND id != ?2",
             [](const db::Row& row) { return row.int64(0); }, path, note_id) > 0;
}

AppError write_failure(const fs::path& target, const AppError& error) {
  return AppError::msg("cannot write " + to_valid_utf8(target.string()) + ": " + error.cause());
}

// Flushes every file system write to the disk that holds `dir`.
void flush_file_system(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_errno(errno);
  int result = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (result != 0) throw AppError::io_errno(result);
}

// New mirror files of a bulk mirror, written to temporary names and not yet
// flushed. They are flushed together (one syncfs, which needs no `Db`,
// instead of one fsync per file) and only then renamed into place and
// recorded, so a crash leaves every file whole. Only notes without a recorded
// file go here, so no old file waits on them. Other holders of `Db` may
// mirror these notes or take these names meanwhile: a file is put in place
// only while its note still has no file, still holds the same text, and
// nothing else arrived at its name.
class PendingWrites {
 public:
  explicit PendingWrites(const fs::path& notes_dir) : notes_dir_(notes_dir) {}
  ~PendingWrites() { discard(); }
  PendingWrites(const PendingWrites&) = delete;
  PendingWrites& operator=(const PendingWrites&) = delete;

  // The notes whose files could not be put in place since the last call.
  std::vector<std::string> take_failed() { return std::exchange(failed_, {}); }

  // A name taken by a file of this batch, though not yet on disk.
  bool claims(const std::string& relative) const { return claimed_.contains(relative); }
  size_t size() const { return writes_.size(); }

  // `file` names the target and the stamp of the temporary file.
  void add(std::string_view note_id, RememberedFile file, fs::path temporary) {
    claimed_.insert(file.path);
    writes_.push_back({std::string(note_id), std::move(file), std::move(temporary)});
  }

  // Makes the written bytes durable; on failure nothing is put in place.
  void flush() {
    if (writes_.empty()) return;
    try {
      flush_file_system(notes_dir_);
    } catch (const AppError&) {
      for (const auto& write : writes_) failed_.push_back(write.note_id);
      discard();
      throw;
    }
  }

  // After `flush`, under `Db`. Throws the first failure. A file overtaken by
  // another write is removed and its note's id added to `overtaken`, to be
  // mirrored again. The rows name their files (with no hash yet) before the
  // renames and get their hashes after, each step in one transaction: after a
  // crash anywhere, a note's row names either no file or a file that is
  // whole, and one without a hash is compared or written again.
  void put_in_place(db::Connection& conn, std::vector<std::string>& overtaken) {
    std::vector<const Write*> claimed;
    {
      db::Transaction tx(conn);
      for (const auto& write : writes_) {
        if (still_wanted(conn, write)) {
          record_mirror(conn, write.note_id, write.file.path, std::nullopt);
          claimed.push_back(&write);
        } else {
          ::unlink(write.temporary.c_str());
          overtaken.push_back(write.note_id);
        }
      }
      tx.commit();
    }
    std::optional<AppError> failure;
    std::vector<const Write*> renamed;
    for (const Write* write : claimed) {
      fs::path target = notes_dir_ / write->file.path;
      if (::rename(write->temporary.c_str(), target.c_str()) == 0) {
        renamed.push_back(write);
      } else {
        int error = errno;
        ::unlink(write->temporary.c_str());
        failed_.push_back(write->note_id);
        if (!failure) failure = write_failure(target, AppError::io_errno(error));
      }
    }
    {
      db::Transaction tx(conn);
      for (const Write* write : renamed) {
        record_mirror(conn, write->note_id, write->file.path, write->file.mirror_hash);
        remember_file(conn, notes_dir_, write->note_id, write->file);
      }
      tx.commit();
    }
    writes_.clear();
    claimed_.clear();
    if (failure) throw *failure;
  }

 private:
  struct Write {
    std::string note_id;
    RememberedFile file;
    fs::path temporary;
  };

  bool still_wanted(db::Connection& conn, const Write& write) const {
    auto content = conn.query_optional<std::string>(
        "SELECT content FROM notes WHERE id = ?1 AND mirror_path IS NULL",
        [](const db::Row& row) { return row.text(0); }, write.note_id);
    return content && sha256_hex(*content) == write.file.mirror_hash &&
           !entry_exists(notes_dir_ / write.file.path) &&
           !claimed_by_other_note(conn, write.file.path, write.note_id);
  }

  void discard() {
    for (const auto& write : writes_) ::unlink(write.temporary.c_str());
    writes_.clear();
    claimed_.clear();
  }

  const fs::path& notes_dir_;
  std::vector<Write> writes_;
  std::unordered_set<std::string> claimed_;
  std::vector<std::string> failed_;
};

struct Candidate {
  const fs::path& notes_dir;
  std::string_view note_id;
  const StoredMirror& stored;
  const std::string& content_hash;
  const MirrorOptions& options;
  const PendingWrites* pending;
};

bool is_usable(db::Connection& conn, const Candidate& c, const std::string& relative) {
  if (c.stored.path == relative) return true;
  if (c.pending && c.pending->claims(relative)) return false;
  if (claimed_by_other_note(conn, relative, c.note_id)) return false;
  fs::path full = c.notes_dir / relative;
  if (!entry_exists(full)) return true;
  if (!c.options.adopt_identical_files) return false;
  auto bytes = read_existing_file(full);
  return bytes && sha256_hex(*bytes) == c.content_hash;
}

// "Plan.md", then "Plan (2).md" ... "Plan (999).md", then "Plan (tag).md" with
// the note's id tag, which no other note's file normally has.
std::string choose_mirror_path(db::Connection& conn, const Candidate& c,
                               const std::string& directory, const std::string& name) {
  auto in_directory = [&](const std::string& file) {
    return directory.empty() ? file : directory + "/" + file;
  };
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    std::string file = n == 1 ? name + ".md" : name + " (" + std::to_string(n) + ").md";
    std::string relative = in_directory(file);
    if (is_usable(conn, c, relative)) return relative;
  }
  std::string fallback = in_directory(name + " (" + note_id_tag(c.note_id) + ").md");
  if (is_usable(conn, c, fallback)) return fallback;
  throw AppError::msg("no free file name for note mirror");
}

// The versions that a note's file being replaced or removed may hold without
// loss: what the mirror last recorded and what it writes now. The
// reconciliation has already dealt with the files as they are when it calls
// (a conflict copy, or a file it found unchanged), so their bytes now count
// too; an outside write after this look still shows.
KnownVersions known_versions(const StoredMirror& stored, const std::string& hash,
                             const MirrorOptions& options, std::initializer_list<fs::path> files) {
  KnownVersions known{hash};
  if (stored.hash) known.push_back(*stored.hash);
  if (options.keep_outside_edits) return known;
  for (const auto& file : files) {
    try {
      if (auto bytes = read_existing_file(file)) known.push_back(sha256_hex(*bytes));
    } catch (const AppError&) {
      // Nothing readable there to vouch for.
    }
  }
  return known;
}

// Removes a note's old file, keeping an outside edit of it.
void take_away_old_file(const fs::path& file, const KnownVersions& known) {
  if (auto kept = take_away(file, known)) log_kept_version(file, *kept);
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

// Creates `path` with the bytes, failing with EEXIST instead of replacing.
int write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int result = 0;
  while (!bytes.empty() && result == 0) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno != EINTR) result = errno;
    if (written > 0) bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (result == 0 && ::fsync(fd) != 0) result = errno;
  if (::close(fd) != 0 && result == 0) result = errno;
  if (result != 0) ::unlink(path.c_str());
  return result;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool equivalent = fs::equivalent(a, b, ec);
  if (!ec) return equivalent;
  return a.lexically_normal() == b.lexically_normal();
}

void make_parent_directories(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw AppError::io(ec);
}

// Where the note's file goes and what it must hold.
struct MirrorTarget {
  db::Note note;
  StoredMirror stored;
  std::string hash;
  RememberedFile wanted;  // the file as it will be remembered, its stamp yet unknown
  std::optional<RememberedFile> remembered;
};

MirrorTarget mirror_target(db::Connection& conn, const fs::path& notes_dir,
                           std::string_view note_id, const MirrorOptions& options,
                           const PendingWrites* pending) {
  MirrorTarget target{
      db::get_note_row(conn, note_id), read_stored_mirror(conn, note_id), {}, {}, {}};
  const db::Note& note = target.note;
  std::string directory =
      note.deleted_at ? std::string(kTrashDir) : folder_directory(conn, note.folder_id);
  target.hash = sha256_hex(note.content);
  Candidate candidate{notes_dir, note_id, target.stored, target.hash, options, pending};
  target.wanted = {choose_mirror_path(conn, candidate, directory, sanitize_file_name(note.title)),
                   {},
                   note.updated_at,
                   target.hash};
  take_stamps_for(conn, notes_dir);
  target.remembered = remembered_file(conn, note_id);
  return target;
}

// What deciding whether a note's file is current takes, without its content.
struct MirrorState {
  std::string title;
  std::optional<std::string> folder_id;
  bool trashed = false;
  int64_t updated_at = 0;
  StoredMirror stored;
  std::optional<RememberedFile> remembered;
};

std::optional<MirrorState> read_mirror_state(db::Connection& conn, std::string_view note_id) {
  return conn.query_optional<MirrorState>(
      "SELECT n.title, n.folder_id, n.deleted_at IS NOT NULL, n.updated_at, n.mirror_path,\n"
      "             n.mirror_hash, s.path, s.device, s.inode, s.size, s.modified_ns,\n"
      "             s.updated_at, s.mirror_hash\n"
      "             FROM notes n INDEXED BY idx_notes_mirror_state\n"
      "             LEFT JOIN mirror_stamps s ON s.note_id = n.id WHERE n.id = ?1",
      [](const db::Row& row) {
        return MirrorState{row.text(0),
                           row.optional_text(1),
                           row.boolean(2),
                           row.int64(3),
                           {row.optional_text(4), row.optional_text(5)},
                           read_remembered(row, 6)};
      },
      note_id);
}

enum class MirrorCheck { Gone, Current, Stale };

// Current: the note's file is already where the note puts it, holding its
// content, and the row and the memory say so; nothing to write or record.
// Known without the note's content or the file's bytes: the memory of a
// note's file is dropped whenever its content changes, and its stamp shows
// any change of the file.
MirrorCheck check_mirror(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id,
                         const MirrorOptions& options, const PendingWrites* pending) {
  auto state = read_mirror_state(conn, note_id);
  if (!state) return MirrorCheck::Gone;
  const StoredMirror& stored = state->stored;
  const auto& remembered = state->remembered;
  if (!stored.path || !stored.hash || !is_safe_relative(*stored.path) || !remembered ||
      remembered->path != *stored.path || remembered->mirror_hash != *stored.hash ||
      remembered->updated_at != state->updated_at) {
    return MirrorCheck::Stale;
  }
  std::string directory =
      state->trashed ? std::string(kTrashDir) : folder_directory(conn, state->folder_id);
  Candidate candidate{notes_dir, note_id, stored, *stored.hash, options, pending};
  if (choose_mirror_path(conn, candidate, directory, sanitize_file_name(state->title)) !=
      *stored.path) {
    return MirrorCheck::Stale;
  }
  if (options.confirmed && options.confirmed->contains(std::string(note_id))) {
    return MirrorCheck::Current;
  }
  bool unchanged = regular_file_stamp(follow_links(notes_dir / *stored.path)) == remembered->stamp;
  return unchanged ? MirrorCheck::Current : MirrorCheck::Stale;
}

// Points the row at the note's new file, with no hash yet, before that file
// appears, and writes the old file down for removal in the same transaction:
// after a crash the folder holds no file that no row claims (the next pass
// would take it for a new note), and the old file goes before that pass
// (`finish_mirror_removals`). A row without a hash is compared or written
// again by the pass.
void claim_new_path(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id,
                    const std::string& relative, const StoredMirror& stored) {
  db::Transaction tx(conn);
  record_mirror(conn, note_id, relative, std::nullopt);
  if (stored.path) {
    conn.execute(
        "INSERT OR REPLACE INTO mirror_removals (notes_dir, path, note_id, mirror_hash)\n"
        "             VALUES (?1, ?2, ?3, ?4)",
        notes_folder_key(notes_dir), *stored.path, note_id, stored.hash);
  }
  tx.commit();
}

void forget_removal(db::Connection& conn, const fs::path& notes_dir, const std::string& relative) {
  conn.execute("DELETE FROM mirror_removals WHERE notes_dir = ?1 AND path = ?2",
               notes_folder_key(notes_dir), relative);
}

// Undoes `claim_new_path` when the new file could not be put in place.
void give_back_path(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id,
                    const StoredMirror& stored) {
  db::Transaction tx(conn);
  conn.execute("UPDATE notes SET mirror_path = ?2, mirror_hash = ?3 WHERE id = ?1", note_id,
               stored.path, stored.hash);
  if (stored.path) forget_removal(conn, notes_dir, *stored.path);
  tx.commit();
}

// write_mirror; with `pending`, a note without a recorded file is written to
// a temporary file that the batch puts in place later.
void write_mirror_batched(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id,
                          const MirrorOptions& options, PendingWrites* pending) {
  auto [note, stored, hash, wanted, remembered] =
      mirror_target(conn, notes_dir, note_id, options, pending);
  const std::string& relative = wanted.path;
  // A note file that is a link is written where the link leads.
  fs::path target = follow_links(notes_dir / relative);
  const bool moves = stored.path != relative;
  const fs::path old = stored.path ? notes_dir / *stored.path : fs::path();
  const KnownVersions known = known_versions(stored, hash, options, {target, old});
  std::optional<TemporaryFile> temporary;
  // A file that already holds the note's bytes where the note goes (its own,
  // or an identical one taken over) keeps its inode and time stamps, so sync
  // tools and open editors see no change.
  if (auto stamp = stamp_if_holding(target, wanted, note.content, remembered)) {
    wanted.stamp = *stamp;
  } else {
    make_parent_directories(target);
    try {
      if (pending && !stored.path) {
        fs::path written = write_temporary_file(target, note.content, false);
        wanted.stamp = regular_file_stamp(written).value_or(FileStamp{});
        pending->add(note_id, std::move(wanted), std::move(written));
        return;
      }
      temporary.emplace(target, note.content);
    } catch (const AppError& error) {
      throw write_failure(target, error);
    }
    crash_point("mirror.temporary-written");
  }
  if (moves) claim_new_path(conn, notes_dir, note_id, relative, stored);
  crash_point("mirror.new-path-recorded");
  if (temporary) {
    try {
      wanted.stamp = temporary->put_in_place(target, known);
    } catch (const AppError& error) {
      if (moves) give_back_path(conn, notes_dir, note_id, stored);
      throw write_failure(target, error);
    }
    crash_point("mirror.file-in-place");
  }
  {
    db::Transaction tx(conn);
    if (moves || stored.hash != hash) record_mirror(conn, note_id, relative, hash);
    if (remembered != wanted) remember_file(conn, notes_dir, note_id, wanted);
    tx.commit();
  }
  crash_point("mirror.file-recorded");

  // Only now that the row names the new file may the old one go.
  if (stored.path && moves) {
    take_away_old_file(old, known);
    crash_point("mirror.old-file-removed");
    forget_removal(conn, notes_dir, *stored.path);
  }
}

std::vector<std::string> all_note_ids(db::Connection& conn) {
  std::vector<std::string> ids;
  conn.query("SELECT id FROM notes", [&](const db::Row& row) { ids.push_back(row.text(0)); });
  return ids;
}

struct MirrorProgress {
  size_t next = 0;
  std::optional<AppError> first_failure;
  std::vector<std::string> failed;  // the notes whose files could not be written
};

void note_failure(MirrorProgress& progress, const AppError& error,
                  const std::vector<std::string>& failed) {
  log()->warn("notes mirror: {}", error.display());
  if (!progress.first_failure) progress.first_failure = error;
  progress.failed.insert(progress.failed.end(), failed.begin(), failed.end());
}

// Moves `progress` past the notes whose files are current, inside one read
// transaction (a note looked at outside a transaction costs the database
// file's locking and checks for every statement); answers the next note
// that needs writing, unless the deadline passed first. A note deleted since
// its id was read is passed over.
std::optional<std::string> next_to_write(
    db::Connection& conn, const fs::path& notes_dir, const std::vector<std::string>& ids,
    const MirrorOptions& options, MirrorProgress& progress, const PendingWrites& pending,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  take_stamps_for(conn, notes_dir);  // may write, so not inside the transaction
  db::Transaction reading(conn);
  std::optional<std::string> next;
  while (!next && progress.next < ids.size()) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
    const std::string& id = ids[progress.next++];
    try {
      if (check_mirror(conn, notes_dir, id, options, &pending) != MirrorCheck::Stale) continue;
    } catch (const AppError&) {
      // Writing it reports the failure.
    }
    next = id;
  }
  reading.commit();
  return next;
}

// Mirrors `ids` from `progress.next` on, until the deadline (if any) passes or
// a batch of new files is full.
void mirror_some(db::Connection& conn, const fs::path& notes_dir,
                 const std::vector<std::string>& ids, const MirrorOptions& options,
                 MirrorProgress& progress, PendingWrites& pending,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (pending.size() < kBatchSize) {
    auto id = next_to_write(conn, notes_dir, ids, options, progress, pending, deadline);
    if (!id) return;
    try {
      write_mirror_batched(conn, notes_dir, *id, options, &pending);
    } catch (const AppError& error) {
      note_failure(progress, error, {*id});
    }
  }
}

bool batch_due(const PendingWrites& pending, const MirrorProgress& progress,
               const std::vector<std::string>& ids) {
  return pending.size() >= kBatchSize || (progress.next == ids.size() && pending.size() > 0);
}

// After every note was tried: the first failure, or the pruning of the
// directories left empty.
void finish_mirror_all(const fs::path& notes_dir, const MirrorProgress& progress) {
  if (progress.first_failure) throw *progress.first_failure;
  prune_empty_dirs(notes_dir, true);
}

}  // namespace

std::optional<std::string> get_mirror_path(db::Connection& conn, std::string_view note_id) {
  auto path = conn.query_optional<std::optional<std::string>>(
      "SELECT mirror_path FROM notes WHERE id = ?1",
      [](const db::Row& row) { return row.optional_text(0); }, note_id);
  return path ? *path : std::nullopt;
}

void remove_mirror_file(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id) {
  auto path = get_mirror_path(conn, note_id);
  if (path && is_safe_relative(*path)) remove_file_quietly(notes_dir / *path);
}

void finish_mirror_removals(db::Connection& conn, const fs::path& notes_dir) {
  struct Removal {
    std::string path;
    std::string note_id;
    std::optional<std::string> hash;
  };
  std::vector<Removal> removals;
  conn.query(
      "SELECT path, note_id, mirror_hash FROM mirror_removals WHERE notes_dir = ?1",
      [&](const db::Row& row) {
        removals.push_back({row.text(0), row.text(1), row.optional_text(2)});
      },
      notes_folder_key(notes_dir));
  for (const auto& removal : removals) {
    // A path that a note names again is that note's file by now.
    if (is_safe_relative(removal.path) && !claimed_by_other_note(conn, removal.path, "")) {
      fs::path file = notes_dir / removal.path;
      auto content = conn.query_optional<std::string>(
          "SELECT content FROM notes WHERE id = ?1", [](const db::Row& row) { return row.text(0); },
          removal.note_id);
      KnownVersions known;
      if (removal.hash) known.push_back(*removal.hash);
      if (content) known.push_back(sha256_hex(*content));
      try {
        take_away_old_file(file, known);
      } catch (const AppError& error) {
        // Its text cannot be kept aside: the file stays, no longer ours to
        // remove, and the pass takes it in as a note of its own.
        log()->warn("notes mirror: {}", error.display());
        forget_removal(conn, notes_dir, removal.path);
        continue;
      }
      prune_empty_parents(notes_dir, removal.path);
    }
    forget_removal(conn, notes_dir, removal.path);
  }
}

void write_mirror(db::Connection& conn, const fs::path& notes_dir, std::string_view note_id,
                  const MirrorOptions& options) {
  write_mirror_batched(conn, notes_dir, note_id, options, nullptr);
}

uint64_t mirror_all_notes(db::Connection& conn, const fs::path& notes_dir,
                          const MirrorOptions& options, std::vector<std::string>* failed) {
  std::vector<std::string> ids = all_note_ids(conn);
  const uint64_t count = ids.size();
  MirrorProgress progress;
  PendingWrites pending(notes_dir);
  while (progress.next < ids.size()) {
    mirror_some(conn, notes_dir, ids, options, progress, pending, std::nullopt);
    try {
      pending.flush();
      pending.put_in_place(conn, ids);
    } catch (const AppError& error) {
      note_failure(progress, error, pending.take_failed());
    }
  }
  if (failed) *failed = progress.failed;
  finish_mirror_all(notes_dir, progress);
  return count;
}

bool prune_empty_dirs(const fs::path& dir, bool is_root) {
  OpenDirectory handle(dir);
  auto entries = handle.entries();
  if (!entries) return false;
  bool empty = true;
  for (const auto& entry : *entries) {
    // Links are content, never followed: a link may lead out of the folder
    // or back into it.
    if (handle.type_of(entry) != EntryType::Directory) {
      empty = false;
    } else if (is_root && entry.name == kTrashDir) {
      empty = false;
    } else if (!prune_empty_dirs(dir / entry.name, false)) {
      empty = false;
    }
  }
  if (is_root || !empty) return false;
  std::error_code ec;
  return fs::remove(dir, ec) && !ec;
}

bool prune_empty_parents(const fs::path& notes_dir, const std::string& relative) {
  bool removed = false;
  fs::path dir = fs::path(relative).parent_path();
  // rmdir removes only an empty directory, and no link.
  while (!dir.empty() && dir != kTrashDir && ::rmdir((notes_dir / dir).c_str()) == 0) {
    removed = true;
    dir = dir.parent_path();
  }
  return removed;
}

void mirror_note(shell::App& app, std::string_view note_id) {
  // The note's row has changed and its file not yet.
  crash_point("mirror.before-write");
  MirrorBacklog& backlog = mirror_backlog(app);
  fs::path notes_dir;
  try {
    notes_dir = app_notes_dir(app);
    auto conn = require_db(app).lock();
    write_mirror(*conn, notes_dir, note_id);
    backlog.written(note_id);
  } catch (const AppError& error) {
    log()->warn("notes mirror: {}", error.display());
    backlog.failed(note_id, notes_dir, error);
  }
  tell_page_of_mirror_failures(app);
}

namespace {

bool stop_requested(const shell::App& app, const MirrorOptions& options) {
  return app.shutting_down() || (options.stop_requested && options.stop_requested());
}

// After a full re-mirror: every note's file was written or found current,
// except those of the notes that failed.
void record_mirror_outcomes(shell::App& app, const fs::path& notes_dir,
                            const MirrorProgress& progress) {
  MirrorBacklog& backlog = mirror_backlog(app);
  std::unordered_set<std::string> failures(progress.failed.begin(), progress.failed.end());
  for (const auto& id : backlog.notes()) {
    if (!failures.contains(id)) backlog.written(id);
  }
  for (const auto& id : failures) backlog.failed(id, notes_dir, *progress.first_failure);
  tell_page_of_mirror_failures(app);
}

}  // namespace

void remirror_all(shell::App& app, const MirrorOptions& options) {
  try {
    fs::path notes_dir = app_notes_dir(app);
    auto& db = require_db(app);
    std::vector<std::string> ids = all_note_ids(*db.lock());
    const size_t count = ids.size();
    // The database is taken for a few milliseconds at a time, so commands
    // are answered while a large notes folder is compared.
    // New files are flushed without it, a batch at a time.
    MirrorProgress progress;
    PendingWrites pending(notes_dir);
    while (progress.next < ids.size() || pending.size() > 0) {
      // On quit the files not yet in place are dropped; the next start
      // mirrors again, so nothing that was written needs finishing.
      if (stop_requested(app, options)) {
        log()->info("notes mirror: stopped for shutdown after {} of {} notes", progress.next,
                    count);
        return;
      }
      {
        auto conn = db.lock();
        auto deadline = std::chrono::steady_clock::now() + kRemirrorSlice;
        mirror_some(*conn, notes_dir, ids, options, progress, pending, deadline);
      }
      db.let_waiters_in();
      if (!batch_due(pending, progress, ids)) continue;
      try {
        pending.flush();
        pending.put_in_place(*db.lock(), ids);
      } catch (const AppError& error) {
        note_failure(progress, error, pending.take_failed());
      }
    }
    record_mirror_outcomes(app, notes_dir, progress);
    finish_mirror_all(notes_dir, progress);
    log()->info("notes mirror: synced {} notes", count);
  } catch (const AppError& error) {
    log()->warn("notes mirror: {}", error.display());
  }
}

uint64_t set_notes_dir(db::Db& db, std::string_view dir, std::vector<std::string>* failed) {
  std::string trimmed(trim_unicode(dir));
  if (trimmed.empty()) throw AppError::msg("cannot use folder: no folder was given");
  if (holds_nul(trimmed)) {
    throw AppError::msg("cannot use folder " + trimmed + ": " + nul_in_path_error().cause());
  }
  fs::path folder(trimmed);
  if (!folder.is_absolute()) {
    throw AppError::msg("cannot use folder " + trimmed + ": not an absolute path");
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AppError::msg("cannot use folder " + trimmed + ": " + AppError::io(ec).cause());

  auto conn = db.lock();
  bool changed = true;
  try {
    changed = !same_folder(resolve_notes_dir(*conn), folder);
  } catch (const AppError&) {
    // No previous folder to compare with.
  }
  db::Transaction tx(*conn);
  db::upsert_setting(*conn, "notes_dir", SortedJson(trimmed));
  // Paths recorded for another folder say nothing about files here.
  if (changed) conn->execute("UPDATE notes SET mirror_path = NULL, mirror_hash = NULL");
  tx.commit();
  return mirror_all_notes(*conn, folder, MirrorOptions{.adopt_identical_files = changed}, failed);
}

namespace {

// A version some note holds, as its text or as what its file last held.
bool known_to_database(db::Connection& conn, const std::string& bytes) {
  return conn
      .query_optional<int64_t>(
          "SELECT 1 FROM notes WHERE mirror_hash = ?1 OR content = ?2",
          [](const db::Row& row) { return row.int64(0); }, sha256_hex(bytes), bytes)
      .has_value();
}

std::vector<fs::path> leftover_aside_files(const fs::path& notes_dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(notes_dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (aside_file_origin(it->path())) found.push_back(it->path());
  }
  return found;
}

}  // namespace

void settle_leftover_aside_files(shell::App& app) {
  try {
    fs::path notes_dir = app_notes_dir(app);
    for (const auto& aside : leftover_aside_files(notes_dir)) {
      std::error_code ec;
      bool link = fs::is_symlink(fs::symlink_status(aside, ec));
      auto bytes = read_existing_file(aside);
      if (!bytes && !link) continue;
      // A link holds no text of its own and goes as it is.
      KnownVersions known;
      if (bytes && known_to_database(*require_db(app).lock(), *bytes)) {
        known.push_back(sha256_hex(*bytes));
      }
      auto origin = aside_file_origin(aside);
      if (auto kept = settle_aside_file(aside, known)) log_kept_version(*origin, *kept);
    }
  } catch (const AppError& error) {
    log()->warn("notes mirror: {}", error.display());
  }
}

fs::path keep_conflict_copy(const fs::path& file, std::string_view bytes) {
  std::string time = conflict_copy_time();
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    fs::path copy = conflict_copy_name(file, time, n);
    int error = write_new_file(copy, bytes);
    if (error == 0) return copy;
    if (error != EEXIST) throw AppError::io_errno(error);
  }
  throw AppError::msg("no free name for a conflict copy of " + to_valid_utf8(file.string()));
}

std::string keep_note_conflict_copy(db::Connection& conn, const fs::path& notes_dir,
                                    std::string_view note_id, std::string_view bytes) {
  StoredMirror stored = read_stored_mirror(conn, note_id);
  fs::path beside =
      stored.path ? notes_dir / *stored.path
                  : notes_dir / (sanitize_file_name(db::get_note_row(conn, note_id).title) + ".md");
  std::error_code ec;
  fs::create_directories(beside.parent_path(), ec);
  fs::path copy = keep_conflict_copy(beside, bytes);
  return to_valid_utf8(copy.lexically_relative(notes_dir).generic_string());
}

}  // namespace vantiro::vault
