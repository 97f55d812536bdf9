#include "reconcile/reconcile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "db/folders.hpp"
#include "db/notes.hpp"
#include "db/trash.hpp"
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

// Where an entry that the listing calls a link, or does not name, leads; none
// when it leads nowhere.
std::optional<struct stat> look_through(const OpenDirectory& dir, const DirectoryEntry& entry) {
  struct stat info {};
  if (::fstatat(dir.fd(), entry.name.c_str(), &info, 0) != 0) return std::nullopt;
  return info;
}

// Lists one directory into the map and the stack. False when it cannot be
// listed whole.
bool list_directory(const Dir& dir, std::vector<Dir>& stack,
                    std::set<std::pair<dev_t, ino_t>>& seen, Walk& found) {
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
        // Each directory once, however many links lead to it: a link loop
        // ends here instead of walking forever.
        if (dir.depth + 1 < kMaxWalkDepth && seen.insert({info->st_dev, info->st_ino}).second) {
          stack.push_back({dir.full / name, std::move(relative), dir.depth + 1});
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
      log()->warn("sync reconcile: skipped {}: the name is not valid UTF-8",
                  to_valid_utf8(relative));
      continue;
    }
    found.markdown.insert_or_assign(std::move(relative),
                                    FoundFile{dir.full / name, vault::stamp_of(handle.fd(), name)});
  }
  return true;
}

// The temporary files in the trash folder, which the walk leaves out with
// every hidden name.
void list_trash_temporaries(const fs::path& notes_dir, Walk& found) {
  auto entries = OpenDirectory(notes_dir / kTrashDir).entries();
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (is_temporary_file_name(entry.name)) {
      found.temporaries.push_back(std::string(kTrashDir) + "/" + entry.name);
    }
  }
}

// None when the notes folder itself cannot be listed.
std::optional<Walk> walk_notes_dir(const fs::path& notes_dir) {
  Walk found;
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat root {};
  if (::stat(notes_dir.c_str(), &root) == 0) seen.insert({root.st_dev, root.st_ino});
  std::vector<Dir> stack;
  if (!list_directory({notes_dir, "", 0}, stack, seen, found)) return std::nullopt;
  while (!stack.empty()) {
    Dir dir = std::move(stack.back());
    stack.pop_back();
    list_directory(dir, stack, seen, found);  // an unlistable directory is passed over
  }
  list_trash_temporaries(notes_dir, found);
  return found;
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

// Every live note's stamp, in id order (from an index that holds all of it,
// so no note's content is read), holding `Db` a slice at a time.
std::vector<RowStamp> read_row_stamps(db::Db& db) {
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
  std::vector<RowStamp> rows;
  auto add = [&](const db::Row& row) {
    rows.push_back({row.text(0), row.optional_text(1), row.optional_text(2), row.integer(3),
                    vault::read_remembered(row, 4)});
  };
  bool more = true;
  while (more) {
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
    std::vector<Check> to_compare;
    std::vector<std::string> unseen;
    for (auto& row : read_row_stamps(db_)) {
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
    std::vector<Check> changed = keep_unchanged(std::move(to_compare));
    if (options_.before_apply) options_.before_apply();
    for (const auto& check : changed) apply(check);
    check_unseen(unseen);
    make_new_notes();
    while (!to_remember_.empty()) {
      db_.let_waiters_in();
      remember_some(*db_.lock());
    }
    if (size_t removed = remove_stale_temporaries(notes_dir_, temporaries_)) {
      log()->info("sync reconcile: removed {} temporary files left by an earlier run", removed);
    }
    return std::move(result_);
  }

 private:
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
  std::vector<Check> keep_unchanged(std::vector<Check> checks) {
    constexpr size_t kBatch = 256;
    std::vector<Check> changed;
    size_t next = 0;
    while (next < checks.size()) {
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
      db_.let_waiters_in();
      auto conn = db_.lock();
      auto row = read_live_row(*conn, id);
      if (row && row->mirror_path && check_unseen_row(*conn, *row)) vanished.push_back(id);
    }
    if (vanished.empty()) return;
    std::this_thread::sleep_for(options_.vanish_grace);
    for (const auto& id : vanished) {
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
      log()->warn("sync reconcile: skipped {}: {}", to_valid_utf8(file.string()), error.display());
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

  static void skip_not_utf8(const fs::path& file) {
    log()->warn("sync reconcile: skipped {}: stream did not contain valid UTF-8",
                to_valid_utf8(file.string()));
  }

  void make_new_notes() {
    // In name order, so folders and notes are made in the same order
    // whatever the hashing.
    std::vector<std::pair<std::string, FoundFile>> files(found_.begin(), found_.end());
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, file] : files) {
      std::string text;
      try {
        text = read_file_bytes(file.full);
      } catch (const AppError& error) {
        log()->warn("sync reconcile: skipped {}: {}", key, error.display());
        continue;
      }
      if (!is_valid_utf8(text)) {
        skip_not_utf8(file.full);
        continue;
      }
      auto conn = db_.lock();
      // A note written there since the rows were read (or a trashed one
      // whose file stayed behind) is not taken for a new one.
      if (path_claimed(*conn, key)) continue;
      fs::path relative(key);
      std::string name = relative.filename().string();
      std::string title = name.empty() ? "Untitled" : std::string(vault::file_stem(name));
      auto folder = folder_for(*conn, relative.parent_path());
      db::Note note = db::insert_note(*conn, title, text, folder);
      store_mirror(*conn, note.id, key, sha256_hex(text));
      ++result_.stats.created;
    }
  }

  // The folder chain matching the directories, created where missing.
  static std::optional<std::string> folder_for(db::Connection& conn, const fs::path& directories) {
    std::optional<std::string> parent;
    for (const auto& component : directories) {
      std::string wanted = component.string();
      std::optional<std::string> match;
      conn.query(
          "SELECT id, name FROM folders WHERE (?1 IS NULL AND parent_id IS NULL) OR parent_id = ?1",
          [&](const db::Row& row) {
            if (!match && vault::sanitize_file_name(row.text(1)) == wanted) match = row.text(0);
          },
          parent);
      parent = match ? *match : db::insert_folder(conn, wanted, parent).id;
    }
    return parent;
  }

  db::Db& db_;
  const fs::path& notes_dir_;
  const PassOptions& options_;
  FoundFiles found_;
  std::vector<std::string> temporaries_;
  std::vector<std::pair<std::string, RememberedFile>> to_remember_;
  PassResult result_;
};

}  // namespace

PassResult reconcile_pass(db::Db& db, const fs::path& notes_dir, const PassOptions& options) {
  return Pass(db, notes_dir, options).run();
}

}  // namespace vantiro::reconcile
