#include "reconcile/reconcile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/folders.hpp"
#include "db/notes.hpp"
#include "db/trash.hpp"
#include "lib/crash_point.hpp"
#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/hash.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "vault/file_names.hpp"
#include "vault/file_stamps.hpp"
#include "vault/mirror.hpp"

namespace vantiro::reconcile {
namespace {

namespace fs = std::filesystem;

// Mirror paths are at most 64 folders deep; anything deeper is not ours and
// is most likely a chain of directory links.
constexpr size_t kMaxWalkDepth = 128;

const auto& log() {
  static const auto logger = logging::logger(logging::target::reconcile);
  return logger;
}

// How long the pass holds `Db` at a time while reading rows.
constexpr auto kLockSlice = std::chrono::milliseconds(10);
// How long one transaction of new notes may hold `Db`, and how many new files
// are read, without it, for one batch.
constexpr auto kImportSlice = std::chrono::milliseconds(100);
constexpr size_t kImportBatchFiles = 256;
constexpr size_t kImportBatchBytes = 8 << 20;

// A file passed over (not UTF-8, unreadable, a name that is not UTF-8) stays
// so until someone mends it; every pass would log it again. Logged once per
// file in the life of the process.
void warn_once(const fs::path& file, std::string_view reason) {
  static std::mutex mutex;
  static std::unordered_set<std::string> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(file.string()).second) return;
  }
  log()->warn("sync reconcile: skipped {}: {}", to_valid_utf8(file.string()), reason);
}

void skip_not_utf8(const fs::path& file) {
  warn_once(file, "stream did not contain valid UTF-8");
}

using vault::FileStamp;
using vault::RememberedFile;

struct FoundFile {
  fs::path full;
  std::optional<FileStamp> stamp;  // none when it could not be looked at
};

// Relative "/"-separated path → the file.
using FoundFiles = std::unordered_map<std::string, FoundFile>;

// What a walk of the notes folder found.
struct Walk {
  FoundFiles markdown;
  // Relative paths of files named as our atomic writes name their temporary
  // files.
  std::vector<std::string> temporaries;
};

constexpr std::string_view kTrashDir = ".trash";

// Temporary files older than this (Unix ns) were left by an earlier run: a
// little before this process started, as file times come from the kernel's
// coarse clock, at most a tick (10 ms at 100 Hz) behind. A wider margin would
// keep the files of a run killed just before this one started.
const int64_t kEarlierRunBeforeNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch() - std::chrono::milliseconds(20))
        .count();

bool is_markdown_name(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'd';
}

struct Dir {
  fs::path full;
  std::string relative;
  size_t depth = 0;
};

// The path with every link resolved; empty when it cannot be.
std::string resolved_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string real(resolved);
  std::free(resolved);
  return real;
}

// One walk of the notes folder: what it found and the directories it has
// already entered.
struct Walker {
  std::string root;  // the notes folder, resolved
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<Dir> stack;
  Walk found;

  // True when `path` leads, through its links, into the notes folder.
  bool leads_inside(const fs::path& path) const {
    std::string real = resolved_path(path);
    if (root.empty() || real.size() < root.size() || real.compare(0, root.size(), root) != 0) {
      return false;
    }
    return real.size() == root.size() || root.back() == '/' || real[root.size()] == '/';
  }
};

// Where an entry that the listing calls a link, or does not name, leads; none
// when it leads nowhere.
std::optional<struct stat> look_through(const OpenDirectory& dir, const DirectoryEntry& entry) {
  struct stat info {};
  if (::fstatat(dir.fd(), entry.name.c_str(), &info, 0) != 0) return std::nullopt;
  return info;
}

// Lists one directory into the map and the stack. False when it cannot be
// listed whole.
bool list_directory(const Dir& dir, Walker& walker) {
  Walk& found = walker.found;
  OpenDirectory handle(dir.full);
  auto entries = handle.entries();
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    if (name.front() == '.') continue;
    std::string relative = dir.relative.empty() ? name : dir.relative + "/" + name;
    // The listing's own type spares a look at plain files; directories and
    // links are looked at through the link, to know where they lead.
    if (entry.type != EntryType::Regular) {
      auto info = look_through(handle, entry);
      if (info && S_ISDIR(info->st_mode)) {
        // A link to a directory of the notes folder is passed over: its
        // notes are found under the directory's own path. Links that lead
        // out of the folder are followed.
        if (handle.type_of(entry) == EntryType::Link && walker.leads_inside(dir.full / name))
          continue;
        // Each directory once, however many links lead to it: a link loop
        // outside the folder ends here instead of walking forever.
        if (dir.depth + 1 < kMaxWalkDepth &&
            walker.seen.insert({info->st_dev, info->st_ino}).second) {
          walker.stack.push_back({dir.full / name, std::move(relative), dir.depth + 1});
        }
        continue;
      }
    }
    if (is_temporary_file_name(name)) {
      found.temporaries.push_back(std::move(relative));
      continue;
    }
    if (!is_markdown_name(name)) continue;
    if (!is_valid_utf8(relative)) {
      // No note is mirrored under such a name, and a lossy key would make
      // its file look like a different one.
      warn_once(dir.full / name, "the name is not valid UTF-8");
      continue;
    }
    found.markdown.insert_or_assign(std::move(relative),
                                    FoundFile{dir.full / name, vault::stamp_of(handle.fd(), name)});
  }
  return true;
}

// The temporary files anywhere below the trash folder, which the walk leaves
// out with every hidden name. Links are not followed.
void list_trash_temporaries(const fs::path& notes_dir, Walk& found) {
  std::vector<std::pair<std::string, size_t>> dirs{{std::string(kTrashDir), 0}};
  while (!dirs.empty()) {
    auto [relative, depth] = std::move(dirs.back());
    dirs.pop_back();
    OpenDirectory handle(notes_dir / relative);
    auto entries = handle.entries();
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::string path = relative + "/" + entry.name;
      if (handle.type_of(entry) == EntryType::Directory) {
        if (depth + 1 < kMaxWalkDepth) dirs.emplace_back(std::move(path), depth + 1);
      } else if (is_temporary_file_name(entry.name)) {
        found.temporaries.push_back(std::move(path));
      }
    }
  }
}

// None when the notes folder itself cannot be listed.
std::optional<Walk> walk_notes_dir(const fs::path& notes_dir) {
  Walker walker;
  walker.root = resolved_path(notes_dir);
  struct stat root {};
  if (::stat(notes_dir.c_str(), &root) == 0) walker.seen.insert({root.st_dev, root.st_ino});
  if (!list_directory({notes_dir, "", 0}, walker)) return std::nullopt;
  while (!walker.stack.empty()) {
    Dir dir = std::move(walker.stack.back());
    walker.stack.pop_back();
    list_directory(dir, walker);  // an unlistable directory is passed over
  }
  list_trash_temporaries(notes_dir, walker.found);
  return std::move(walker.found);
}

// Removes the temporary files that an earlier run left (a crash between
// writing one and renaming it into place), and the directories that held
// nothing else; nothing that this run may still be writing, nothing else.
// Answers the number removed.
size_t remove_stale_temporaries(const fs::path& notes_dir,
                                const std::vector<std::string>& temporaries) {
  size_t removed = 0;
  for (const auto& relative : temporaries) {
    fs::path file = notes_dir / relative;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    int64_t modified_ns =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (modified_ns >= kEarlierRunBeforeNs || ::unlink(file.c_str()) != 0) continue;
    ++removed;
    vault::prune_empty_parents(notes_dir, relative);
  }
  return removed;
}

struct ReconcileRow {
  std::string id;
  std::string title;
  std::string content;
  std::optional<std::string> mirror_path;
  std::optional<std::string> mirror_hash;
  int64_t updated_at = 0;
};

ReconcileRow read_reconcile_row(const db::Row& row) {
  return {row.text(0),          row.text(1),          row.text(2),
          row.optional_text(3), row.optional_text(4), row.integer(5)};
}

constexpr std::string_view kLiveRowQuery =
    "SELECT id, title, content, mirror_path, mirror_hash, updated_at\n"
    "             FROM notes WHERE id = ?1 AND deleted_at IS NULL";

// The live note as it is now; none once it was deleted or trashed.
std::optional<ReconcileRow> read_live_row(db::Statement& query, const std::string& id) {
  query.reset();
  query.bind_all(id);
  if (!query.step()) return std::nullopt;
  return read_reconcile_row(query.row());
}

std::optional<ReconcileRow> read_live_row(db::Connection& conn, const std::string& id) {
  db::Statement query(conn, kLiveRowQuery);
  return read_live_row(query, id);
}

// What deciding whether a note's file needs a look takes, without its content.
struct RowStamp {
  std::string id;
  std::optional<std::string> mirror_path;
  std::optional<std::string> mirror_hash;
  int64_t updated_at = 0;
  std::optional<RememberedFile> remembered;
};

using Clock = std::chrono::steady_clock;

// The per-note lists of a pass are deques, not vectors: at 100,000 notes a
// vector is one block of tens of megabytes, and glibc answers freeing such a
// block by raising its thresholds for giving memory back, so every pool
// thread that ran a pass kept that much for good.

// Every live note's stamp, in id order (from an index that holds all of it,
// so no note's content is read), holding `Db` a slice at a time. Cut short
// when `stop` answers true.
std::deque<RowStamp> read_row_stamps(db::Db& db, const std::function<bool()>& stop) {
  constexpr int64_t kPage = 1000;
  constexpr std::string_view kColumns =
      "n.id, n.mirror_path, n.mirror_hash, n.updated_at, s.path, s.device, s.inode, s.size,\n"
      "             s.modified_ns, s.updated_at, s.mirror_hash\n"
      "             FROM notes n INDEXED BY idx_notes_mirror_state\n"
      "             LEFT JOIN mirror_stamps s ON s.note_id = n.id\n";
  static const std::string kFirstPage =
      "SELECT " + std::string(kColumns) +
      "             WHERE n.deleted_at IS NULL ORDER BY n.id LIMIT ?1";
  static const std::string kNextPage =
      "SELECT " + std::string(kColumns) +
      "             WHERE n.deleted_at IS NULL AND n.id > ?1 ORDER BY n.id LIMIT ?2";
  std::deque<RowStamp> rows;
  auto add = [&](const db::Row& row) {
    rows.push_back({row.text(0), row.optional_text(1), row.optional_text(2), row.integer(3),
                    vault::read_remembered(row, 4)});
  };
  bool more = true;
  while (more && !stop()) {
    db.let_waiters_in();
    auto conn = db.lock();
    auto deadline = Clock::now() + kLockSlice;
    do {
      size_t before = rows.size();
      if (rows.empty()) {
        conn->query(kFirstPage, add, kPage);
      } else {
        conn->query(kNextPage, add, std::string(rows.back().id), kPage);
      }
      more = static_cast<int64_t>(rows.size() - before) == kPage;
    } while (more && Clock::now() < deadline);
  }
  return rows;
}

void store_mirror(db::Connection& conn, const std::string& id, const std::string& path,
                  const std::string& hash) {
  conn.execute("UPDATE notes SET mirror_path = ?2, mirror_hash = ?3 WHERE id = ?1", id, path, hash);
}

bool path_claimed(db::Connection& conn, const std::string& path) {
  return conn
      .query_optional<int64_t>(
          "SELECT 1 FROM notes WHERE mirror_path = ?1 LIMIT 1",
          [](const db::Row& row) { return row.int64(0); }, path)
      .has_value();
}

// True when the mirror has given the path up: a note's old file, to be
// removed.
bool removal_pending(db::Connection& conn, const fs::path& notes_dir, const std::string& path) {
  return conn
      .query_optional<int64_t>(
          "SELECT 1 FROM mirror_removals WHERE notes_dir = ?1 AND path = ?2",
          [](const db::Row& row) { return row.int64(0); }, vault::notes_folder_key(notes_dir), path)
      .has_value();
}

// Removals written down for another notes folder can never be finished: the
// app no longer looks after that folder.
void forget_removals_elsewhere(db::Connection& conn, const fs::path& notes_dir) {
  conn.execute("DELETE FROM mirror_removals WHERE notes_dir != ?1",
               vault::notes_folder_key(notes_dir));
}

// A new file, read for its note.
struct NewFile {
  std::string key;
  FoundFile file;
  std::string text;
};

// Folder ids by their "/"-separated directory path.
using FolderIds = std::unordered_map<std::string, std::string>;

// Last write time in whole Unix milliseconds; 0 when unknown or before 1970.
int64_t modified_millis(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  int64_t millis =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return millis < 0 ? 0 : millis;
}

enum class Presence { Present, Gone, Unknown };

// A direct look at the path, not following links: only "no such file" (or a
// path component that is no directory) counts as gone.
Presence look_at(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return Presence::Present;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Gone : Presence::Unknown;
}

// A note's mirror file as the walk found it.
struct Check {
  RowStamp row;
  std::string relative;
  FoundFile file;
};

// True when the file holds exactly the note's content and the row records
// that content's hash: nothing to do for this note.
bool file_matches(const ReconcileRow& row, const Check& check) {
  if (row.mirror_path != check.relative || !row.mirror_hash || !check.file.stamp) return false;
  if (check.file.stamp->size != static_cast<int64_t>(row.content.size())) return false;
  std::string bytes;
  try {
    bytes = read_file_bytes(check.file.full);
  } catch (const AppError&) {
    return false;
  }
  return bytes == row.content && *row.mirror_hash == sha256_hex(row.content);
}

class Pass {
 public:
  Pass(db::Db& db, const fs::path& notes_dir, const PassOptions& options)
      : db_(db), notes_dir_(notes_dir), options_(options) {}

  PassResult run() {
    // Old files of moved notes that a crash left would pass for new notes.
    vault::finish_mirror_removals(*db_.lock(), notes_dir_);
    // A notes folder that cannot be listed says nothing about its files.
    auto found = walk_notes_dir(notes_dir_);
    if (!found) return {};
    found_ = std::move(found->markdown);
    temporaries_ = std::move(found->temporaries);
    vault::take_stamps_for(*db_.lock(), notes_dir_);
    std::deque<Check> to_compare;
    std::vector<std::string> unseen;
    // Cut short, the rows would leave files of notes looking new.
    auto rows = read_row_stamps(db_, [this] { return stopping(); });
    if (stopping()) return std::move(result_);
    for (auto& row : rows) {
      if (!row.mirror_path) continue;
      auto entry = found_.find(*row.mirror_path);
      if (entry == found_.end()) {
        unseen.push_back(std::move(row.id));
        continue;
      }
      Check check{std::move(row), entry->first, std::move(entry->second)};
      found_.erase(entry);
      if (remembered_unchanged(check)) {
        result_.confirmed.insert(check.row.id);
      } else {
        to_compare.push_back(std::move(check));
      }
    }
    std::deque<Check> changed = keep_unchanged(std::move(to_compare));
    if (options_.before_apply) options_.before_apply();
    for (const auto& check : changed) {
      if (stopping()) return std::move(result_);
      apply(check);
    }
    if (stopping()) return std::move(result_);
    check_unseen(unseen);
    make_new_notes();
    while (!to_remember_.empty() && !stopping()) {
      db_.let_waiters_in();
      remember_some(*db_.lock());
    }
    if (stopping()) return std::move(result_);
    forget_removals_elsewhere(*db_.lock(), notes_dir_);
    if (size_t removed = remove_stale_temporaries(notes_dir_, temporaries_)) {
      log()->info("sync reconcile: removed {} temporary files left by an earlier run", removed);
    }
    return std::move(result_);
  }

 private:
  // True once a stop was asked for; the pass then returns at the next
  // batch's boundary.
  bool stopping() {
    if (!result_.stopped && options_.stop_requested) result_.stopped = options_.stop_requested();
    return result_.stopped;
  }

  static bool remembered_unchanged(const Check& check) {
    const auto& seen = check.row.remembered;
    return seen && check.file.stamp && seen->path == check.relative &&
           seen->stamp == *check.file.stamp && seen->updated_at == check.row.updated_at &&
           check.row.mirror_hash == seen->mirror_hash;
  }

  // The file's stamp was taken by the walk, before its bytes were read.
  void remember(const Check& check, const ReconcileRow& row) {
    RememberedFile seen{check.relative, *check.file.stamp, row.updated_at, *row.mirror_hash};
    if (check.row.remembered != seen) to_remember_.emplace_back(row.id, std::move(seen));
  }

  // Writes what is to be remembered for a slice of time; the caller holds
  // `Db`.
  void remember_some(db::Connection& conn) {
    if (to_remember_.empty()) return;
    auto deadline = Clock::now() + kLockSlice;
    db::Transaction tx(conn);
    while (!to_remember_.empty() && Clock::now() < deadline) {
      const auto& [id, file] = to_remember_.back();
      vault::remember_file(conn, notes_dir_, id, file);
      to_remember_.pop_back();
    }
    tx.commit();
  }

  // Reads the notes a slice of `Db` at a time and their files without it;
  // answers the checks whose file and note differ.
  std::deque<Check> keep_unchanged(std::deque<Check> checks) {
    constexpr size_t kBatch = 256;
    std::deque<Check> changed;
    size_t next = 0;
    while (next < checks.size() && !stopping()) {
      size_t begin = next;
      std::vector<std::optional<ReconcileRow>> rows;
      db_.let_waiters_in();
      {
        auto conn = db_.lock();
        remember_some(*conn);
        db::Statement query(*conn, kLiveRowQuery);
        auto deadline = Clock::now() + kLockSlice;
        while (next < checks.size() && next - begin < kBatch && Clock::now() < deadline) {
          rows.push_back(read_live_row(query, checks[next++].row.id));
        }
      }
      for (size_t i = 0; i < rows.size(); ++i) {
        Check& check = checks[begin + i];
        if (rows[i] && file_matches(*rows[i], check)) {
          remember(check, *rows[i]);
          result_.confirmed.insert(check.row.id);
        } else {
          changed.push_back(std::move(check));
        }
      }
    }
    return changed;
  }

  // Decides again from the row and the file as they are now.
  void apply(const Check& check) {
    db_.let_waiters_in();
    auto conn = db_.lock();
    auto row = read_live_row(*conn, check.row.id);
    // Trashed, deleted or moved meanwhile: the next pass looks again.
    if (!row || row->mirror_path != check.relative) return;
    compare_with_file(*conn, *row, check.file.full);
  }

  // The walk did not see these notes' files; they may still be there (hidden
  // name, unlistable directory) or be half-way through a save.
  void check_unseen(const std::vector<std::string>& ids) {
    std::vector<std::string> vanished;
    for (const auto& id : ids) {
      if (stopping()) return;
      db_.let_waiters_in();
      auto conn = db_.lock();
      auto row = read_live_row(*conn, id);
      if (row && row->mirror_path && check_unseen_row(*conn, *row)) vanished.push_back(id);
    }
    if (vanished.empty()) return;
    std::this_thread::sleep_for(options_.vanish_grace);
    for (const auto& id : vanished) {
      if (stopping()) return;
      auto conn = db_.lock();
      auto row = read_live_row(*conn, id);
      if (!row || !row->mirror_path) continue;
      fs::path file = notes_dir_ / *row->mirror_path;
      Presence presence = look_at(file);
      if (presence == Presence::Present) {
        compare_with_file(*conn, *row, file);
      } else if (presence == Presence::Gone && !changed_in_app(*row)) {
        db::mark_note_trashed(*conn, row->id);
        vault::write_mirror(*conn, notes_dir_, row->id);
        ++result_.stats.trashed;
      } else if (presence == Presence::Gone) {
        rewrite(*conn, *row);
      }
    }
  }

  // True when the file is gone and its note unchanged since it was written,
  // so the note goes to the trash unless the file shows up again.
  bool check_unseen_row(db::Connection& conn, const ReconcileRow& row) {
    fs::path file = notes_dir_ / *row.mirror_path;
    switch (look_at(file)) {
      case Presence::Present:
        compare_with_file(conn, row, file);
        return false;
      case Presence::Gone:
        if (!changed_in_app(row)) return true;
        // Changed in the app since its last write: the note is written out
        // again rather than trashed.
        rewrite(conn, row);
        return false;
      case Presence::Unknown:
        log()->warn("sync reconcile: cannot look at {}; its note is left as it is",
                    to_valid_utf8(file.string()));
        return false;
    }
    return false;
  }

  static bool changed_in_app(const ReconcileRow& row) {
    return row.mirror_hash != sha256_hex(row.content);
  }

  void rewrite(db::Connection& conn, const ReconcileRow& row) {
    vault::write_mirror(conn, notes_dir_, row.id);
    ++result_.stats.remirrored;
  }

  void compare_with_file(db::Connection& conn, const ReconcileRow& row, const fs::path& file) {
    std::string bytes;
    try {
      bytes = read_file_bytes(file);
    } catch (const AppError& error) {
      warn_once(file, error.display());
      return;
    }
    std::string db_hash = sha256_hex(row.content);
    // Most files are unchanged: equal bytes have equal hashes, and comparing
    // is far cheaper than hashing.
    std::string file_hash = bytes == row.content ? db_hash : sha256_hex(bytes);
    const auto& stored = row.mirror_hash;
    if (file_hash == db_hash) {
      if (stored != file_hash) store_mirror(conn, row.id, *row.mirror_path, file_hash);
    } else if (stored == file_hash) {
      vault::write_mirror(conn, notes_dir_, row.id, {.keep_outside_edits = false});
      ++result_.stats.remirrored;
    } else if (stored == db_hash) {
      if (import(conn, row, file, bytes, file_hash)) ++result_.stats.imported;
    } else {
      resolve_conflict(conn, row, file, bytes, file_hash);
    }
  }

  // Both sides changed: the later one stays in place, the other is kept as a
  // conflict copy beside the file.
  void resolve_conflict(db::Connection& conn, const ReconcileRow& row, const fs::path& file,
                        const std::string& bytes, const std::string& file_hash) {
    if (modified_millis(file) < row.updated_at) {
      vault::keep_conflict_copy(file, bytes);
      vault::write_mirror(conn, notes_dir_, row.id, {.keep_outside_edits = false});
    } else {
      if (!is_valid_utf8(bytes)) {
        skip_not_utf8(file);
        return;
      }
      vault::keep_conflict_copy(file, row.content);
      import(conn, row, file, bytes, file_hash);
    }
    ++result_.stats.conflicts;
  }

  bool import(db::Connection& conn, const ReconcileRow& row, const fs::path& file,
              const std::string& bytes, const std::string& file_hash) {
    if (!is_valid_utf8(bytes)) {
      skip_not_utf8(file);
      return false;
    }
    db::update_note_row(conn, row.id, row.title, bytes);
    store_mirror(conn, row.id, *row.mirror_path, file_hash);
    result_.changed_notes.push_back(row.id);
    return true;
  }

  // New files become notes a batch at a time: read without `Db`, then made
  // notes in one transaction each, so a file's note, mirror path and stamp
  // are committed together and commands are answered between batches.
  void make_new_notes() {
    // In name order, so folders and notes are made in the same order
    // whatever the hashing.
    std::deque<std::pair<std::string, FoundFile>> files;
    while (!found_.empty()) {
      auto node = found_.extract(found_.begin());
      files.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t next = 0;
    while (next < files.size() && !stopping()) {
      std::deque<NewFile> batch = read_new_files(files, next);
      crash_point("reconcile.new-files-read");
      if (options_.before_new_notes_locked) options_.before_new_notes_locked();
      while (!batch.empty() && !stopping()) {
        db_.let_waiters_in();
        auto conn = db_.lock();
        make_some_notes(*conn, batch);
      }
    }
  }

  // Reads the next batch of new files. A file that cannot be read or is not
  // UTF-8 is passed over; the next pass tries it again.
  std::deque<NewFile> read_new_files(std::deque<std::pair<std::string, FoundFile>>& files,
                                     size_t& next) {
    std::deque<NewFile> batch;
    size_t bytes = 0;
    while (next < files.size() && batch.size() < kImportBatchFiles && bytes < kImportBatchBytes) {
      auto& [key, file] = files[next++];
      if (!file.stamp) continue;  // nothing to tell a later change by
      std::string text;
      try {
        text = read_file_bytes(file.full);
      } catch (const AppError& error) {
        warn_once(file.full, error.display());
        continue;
      }
      if (!is_valid_utf8(text)) {
        skip_not_utf8(file.full);
        continue;
      }
      bytes += text.size();
      batch.push_back({std::move(key), std::move(file), std::move(text)});
    }
    return batch;
  }

  // Makes notes of the batch's files in one transaction, for a slice of time
  // (at least one file); the caller holds `Db`. The notes go in together, so
  // the search index is written once for them.
  void make_some_notes(db::Connection& conn, std::deque<NewFile>& batch) {
    auto deadline = Clock::now() + kImportSlice;
    FolderIds folders;  // found or made in this transaction
    db::Transaction tx(conn);
    std::vector<const NewFile*> taken;
    std::vector<db::NewNote> rows;
    size_t looked_at = 0;
    do {
      const NewFile& file = batch[looked_at++];
      if (auto row = new_note_for(conn, file, folders)) {
        taken.push_back(&file);
        rows.push_back(std::move(*row));
      }
    } while (looked_at < batch.size() && Clock::now() < deadline);
    std::vector<db::Note> notes = db::insert_notes(conn, rows);
    for (size_t i = 0; i < notes.size(); ++i) {
      crash_point("reconcile.new-note-inserted");
      remember_new_note(conn, *taken[i], notes[i]);
    }
    crash_point("reconcile.new-notes-made");
    tx.commit();
    crash_point("reconcile.new-notes-committed");
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(looked_at));
  }

  // The note row for a new file, or none when it is not to be made now.
  std::optional<db::NewNote> new_note_for(db::Connection& conn, const NewFile& file,
                                          FolderIds& folders) {
    // The file must still be the one the walk saw and that was read, at a
    // path that no note claims (a note written there since the rows were
    // read, or a trashed one whose file stayed behind) and that the mirror
    // has not just given up; otherwise the next pass looks again.
    if (vault::stamp_of(file.file.full) != file.file.stamp) return std::nullopt;
    if (path_claimed(conn, file.key) || removal_pending(conn, notes_dir_, file.key)) {
      return std::nullopt;
    }
    fs::path relative(file.key);
    std::string_view key = file.key;
    std::string_view name = key.substr(key.rfind('/') + 1);
    std::string_view title = name.empty() ? std::string_view("Untitled") : vault::file_stem(name);
    return db::NewNote{title, file.text, folder_for(conn, relative.parent_path(), folders)};
  }

  void remember_new_note(db::Connection& conn, const NewFile& file, const db::Note& note) {
    std::string hash = sha256_hex(file.text);
    store_mirror(conn, note.id, file.key, hash);
    vault::remember_file(conn, notes_dir_, note.id,
                         RememberedFile{file.key, *file.file.stamp, note.updated_at, hash});
    ++result_.stats.created;
  }

  // The folder chain matching the directories, created where missing.
  static std::optional<std::string> folder_for(db::Connection& conn, const fs::path& directories,
                                               FolderIds& known) {
    std::optional<std::string> parent;
    std::string path;
    for (const auto& component : directories) {
      std::string wanted = component.string();
      path += path.empty() ? wanted : "/" + wanted;
      if (auto found = known.find(path); found != known.end()) {
        parent = found->second;
        continue;
      }
      std::optional<std::string> match;
      conn.query(
          "SELECT id, name FROM folders WHERE (?1 IS NULL AND parent_id IS NULL) OR parent_id = ?1",
          [&](const db::Row& row) {
            if (!match && vault::sanitize_file_name(row.text(1)) == wanted) match = row.text(0);
          },
          parent);
      parent = match ? *match : db::insert_folder(conn, wanted, parent).id;
      known.emplace(path, *parent);
    }
    return parent;
  }

  db::Db& db_;
  const fs::path& notes_dir_;
  const PassOptions& options_;
  FoundFiles found_;
  std::vector<std::string> temporaries_;
  std::deque<std::pair<std::string, RememberedFile>> to_remember_;
  PassResult result_;
};

}  // namespace

PassResult reconcile_pass(db::Db& db, const fs::path& notes_dir, const PassOptions& options) {
  return Pass(db, notes_dir, options).run();
}

}  // namespace vantiro::reconcile
