#include "reconcile/reconcile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <thread>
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

// Relative "/"-separated path → full path.
using FoundFiles = std::map<std::string, fs::path>;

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

// Lists one directory into the map and the stack. False when it cannot be
// listed.
bool list_directory(const Dir& dir, std::vector<Dir>& stack,
                    std::set<std::pair<dev_t, ino_t>>& seen, FoundFiles& found) {
  std::error_code ec;
  fs::directory_iterator it(dir.full, ec);
  if (ec) return false;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::string relative = dir.relative.empty() ? name : dir.relative + "/" + name;
    // The listing's own type spares a stat for plain files; directories and
    // links are looked at through the link, to know where they lead.
    std::error_code type_ec;
    bool plain_file = it->symlink_status(type_ec).type() == fs::file_type::regular;
    struct stat info {};
    if (!plain_file && ::stat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      // Each directory once, however many links lead to it: a link loop
      // ends here instead of holding `Db` forever.
      if (dir.depth + 1 < kMaxWalkDepth && seen.insert({info.st_dev, info.st_ino}).second) {
        stack.push_back({it->path(), std::move(relative), dir.depth + 1});
      }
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
    found.insert_or_assign(std::move(relative), it->path());
  }
  return true;
}

// None when the notes folder itself cannot be listed.
std::optional<FoundFiles> walk_notes_dir(const fs::path& notes_dir) {
  FoundFiles found;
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
  return found;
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

std::vector<ReconcileRow> read_live_rows(db::Connection& conn) {
  std::vector<ReconcileRow> rows;
  conn.query(
      "SELECT id, title, content, mirror_path, mirror_hash, updated_at\n"
      "             FROM notes WHERE deleted_at IS NULL",
      [&](const db::Row& row) { rows.push_back(read_reconcile_row(row)); });
  return rows;
}

void store_mirror(db::Connection& conn, const std::string& id, const std::string& path,
                  const std::string& hash) {
  conn.execute("UPDATE notes SET mirror_path = ?2, mirror_hash = ?3 WHERE id = ?1", id, path, hash);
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

class Pass {
 public:
  Pass(db::Connection& conn, const fs::path& notes_dir, const PassOptions& options)
      : conn_(conn), notes_dir_(notes_dir), options_(options) {}

  PassResult run() {
    // A notes folder that cannot be listed says nothing about its files.
    auto found = walk_notes_dir(notes_dir_);
    if (!found) return {};
    found_ = std::move(*found);
    std::vector<ReconcileRow> rows = read_live_rows(conn_);
    std::vector<const ReconcileRow*> vanished;
    for (const auto& row : rows) {
      if (!row.mirror_path) continue;
      auto entry = found_.find(*row.mirror_path);
      if (entry != found_.end()) {
        fs::path file = entry->second;
        found_.erase(entry);
        compare_with_file(row, file);
      } else {
        check_unseen(row, vanished);
      }
    }
    trash_vanished(vanished);
    make_new_notes();
    return std::move(result_);
  }

 private:
  // The walk did not see the file; it may still be there (hidden name,
  // unlistable directory) or be half-way through a save.
  void check_unseen(const ReconcileRow& row, std::vector<const ReconcileRow*>& vanished) {
    fs::path file = notes_dir_ / *row.mirror_path;
    switch (look_at(file)) {
      case Presence::Present:
        compare_with_file(row, file);
        break;
      case Presence::Gone:
        if (row.mirror_hash == sha256_hex(row.content)) {
          vanished.push_back(&row);
        } else {
          // Changed in the app since its last write: the note is written out
          // again rather than trashed.
          vault::write_mirror(conn_, notes_dir_, row.id);
          ++result_.stats.remirrored;
        }
        break;
      case Presence::Unknown:
        log()->warn("sync reconcile: cannot look at {}; its note is left as it is",
                    to_valid_utf8(file.string()));
        break;
    }
  }

  void trash_vanished(const std::vector<const ReconcileRow*>& vanished) {
    if (vanished.empty()) return;
    std::this_thread::sleep_for(options_.vanish_grace);
    for (const ReconcileRow* row : vanished) {
      fs::path file = notes_dir_ / *row->mirror_path;
      Presence presence = look_at(file);
      if (presence == Presence::Present) {
        compare_with_file(*row, file);
      } else if (presence == Presence::Gone) {
        db::mark_note_trashed(conn_, row->id);
        vault::write_mirror(conn_, notes_dir_, row->id);
        ++result_.stats.trashed;
      }
    }
  }

  void compare_with_file(const ReconcileRow& row, const fs::path& file) {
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
      if (stored != file_hash) store_mirror(conn_, row.id, *row.mirror_path, file_hash);
    } else if (stored == file_hash) {
      vault::write_mirror(conn_, notes_dir_, row.id, {.keep_outside_edits = false});
      ++result_.stats.remirrored;
    } else if (stored == db_hash) {
      if (import(row, file, bytes, file_hash)) ++result_.stats.imported;
    } else {
      resolve_conflict(row, file, bytes, file_hash);
    }
  }

  // Both sides changed: the later one stays in place, the other is kept as a
  // conflict copy beside the file.
  void resolve_conflict(const ReconcileRow& row, const fs::path& file, const std::string& bytes,
                        const std::string& file_hash) {
    if (modified_millis(file) < row.updated_at) {
      vault::keep_conflict_copy(file, bytes);
      vault::write_mirror(conn_, notes_dir_, row.id, {.keep_outside_edits = false});
    } else {
      if (!is_valid_utf8(bytes)) {
        skip_not_utf8(file);
        return;
      }
      vault::keep_conflict_copy(file, row.content);
      import(row, file, bytes, file_hash);
    }
    ++result_.stats.conflicts;
  }

  bool import(const ReconcileRow& row, const fs::path& file, const std::string& bytes,
              const std::string& file_hash) {
    if (!is_valid_utf8(bytes)) {
      skip_not_utf8(file);
      return false;
    }
    db::update_note_row(conn_, row.id, row.title, bytes);
    store_mirror(conn_, row.id, *row.mirror_path, file_hash);
    result_.changed_notes.push_back(row.id);
    return true;
  }

  static void skip_not_utf8(const fs::path& file) {
    log()->warn("sync reconcile: skipped {}: stream did not contain valid UTF-8",
                to_valid_utf8(file.string()));
  }

  void make_new_notes() {
    for (const auto& [key, file] : found_) {
      std::string text;
      try {
        text = read_file_bytes(file);
      } catch (const AppError& error) {
        log()->warn("sync reconcile: skipped {}: {}", key, error.display());
        continue;
      }
      if (!is_valid_utf8(text)) {
        skip_not_utf8(file);
        continue;
      }
      fs::path relative(key);
      std::string name = relative.filename().string();
      std::string title = name.empty() ? "Untitled" : std::string(vault::file_stem(name));
      auto folder = folder_for(relative.parent_path());
      db::Note note = db::insert_note(conn_, title, text, folder);
      store_mirror(conn_, note.id, key, sha256_hex(text));
      ++result_.stats.created;
    }
  }

  // The folder chain matching the directories, created where missing.
  std::optional<std::string> folder_for(const fs::path& directories) {
    std::optional<std::string> parent;
    for (const auto& component : directories) {
      std::string wanted = component.string();
      std::optional<std::string> match;
      conn_.query(
          "SELECT id, name FROM folders WHERE (?1 IS NULL AND parent_id IS NULL) OR parent_id = ?1",
          [&](const db::Row& row) {
            if (!match && vault::sanitize_file_name(row.text(1)) == wanted) match = row.text(0);
          },
          parent);
      parent = match ? *match : db::insert_folder(conn_, wanted, parent).id;
    }
    return parent;
  }

  db::Connection& conn_;
  const fs::path& notes_dir_;
  const PassOptions& options_;
  FoundFiles found_;
  PassResult result_;
};

}  // namespace

PassResult reconcile_pass(db::Connection& conn, const fs::path& notes_dir,
                          const PassOptions& options) {
  return Pass(conn, notes_dir, options).run();
}

}  // namespace vantiro::reconcile
