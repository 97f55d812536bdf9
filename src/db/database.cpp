#include "db/database.hpp"

#include <chrono>
#include <stdexcept>

#include "lib/text.hpp"

namespace vantiro::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS folders (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
    position INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    deleted_at INTEGER,
    deleted_via TEXT
);
CREATE TABLE IF NOT EXISTS notes (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT 'Untitled',
    content TEXT NOT NULL DEFAULT '',
    folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    user_titled INTEGER NOT NULL DEFAULT 0,
    mirror_path TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    deleted_via TEXT
);
CREATE INDEX IF NOT EXISTS idx_notes_folder ON notes(folder_id);
CREATE INDEX IF NOT EXISTS idx_notes_deleted ON notes(deleted_at);
CREATE TABLE IF NOT EXISTS tags (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS note_tags (
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (note_id, tag_id)
);
CREATE TABLE IF NOT EXISTS links (
    source_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    target_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    PRIMARY KEY (source_id, target_id)
);
CREATE INDEX IF NOT EXISTS idx_links_target ON links(target_id);
CREATE TABLE IF NOT EXISTS embeddings (
    note_id TEXT PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,
    model TEXT NOT NULL,
    dim INTEGER NOT NULL,
    vector BLOB NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS recordings (
    id TEXT PRIMARY KEY,
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    model_used TEXT,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_recordings_note ON recordings(note_id);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
-- What each note's file in the notes folder looked like when it last held
-- the note's content (forgotten when the content changes), and the folder
-- that memory is about (vault/file_stamps).
CREATE TABLE IF NOT EXISTS mirror_stamps (
    note_id TEXT PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    mirror_hash TEXT NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS mirror_stamps_forget AFTER UPDATE OF content ON notes BEGIN
  DELETE FROM mirror_stamps WHERE note_id = new.id;
END;
CREATE TABLE IF NOT EXISTS mirror_stamps_folder (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    notes_dir TEXT NOT NULL
);
-- Old files of notes whose files moved, written down in the transaction
-- that points the note's row at its new file and removed after it; what a
-- crash left here is removed before the next reconciliation (vault/mirror).
CREATE TABLE IF NOT EXISTS mirror_removals (
    notes_dir TEXT NOT NULL,
    path TEXT NOT NULL,
    note_id TEXT NOT NULL,
    mirror_hash TEXT,
    PRIMARY KEY (notes_dir, path)
) WITHOUT ROWID;
)sql";

// Indexes that keep note lists, title lookups, mirror-name checks and the
// notes-folder passes (which look at every note's mirror state) from reading
// every note's content. They name migrated columns, so they come after
// the migrations. The list index carries the preview expression of the
// summary queries, so a list is read from the index alone.
constexpr std::string_view kQueryIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_notes_list ON notes(deleted_at, pinned, updated_at, id, title, folder_id, created_at, substr(content, 1, 160));
CREATE INDEX IF NOT EXISTS idx_notes_title ON notes(title COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_notes_mirror_path ON notes(mirror_path);
CREATE INDEX IF NOT EXISTS idx_notes_mirror_state ON notes(id, deleted_at, updated_at, mirror_path, mirror_hash, title, folder_id);
)sql";

// The trigram index behind `search_notes`: every note's title and content,
// kept in step with the notes table by triggers, so each write updates it
// inside the write's own transaction. It holds no copy of the text (the notes
// table is its content); the triggers hand it the old text on delete.
constexpr std::string_view kSearchIndex = R"sql(
CREATE VIRTUAL TABLE notes_search USING fts5(title, content, content='notes', content_rowid='rowid', tokenize='trigram');
CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN
  INSERT INTO notes_search(rowid, title, content) VALUES (new.rowid, new.title, new.content);
END;
CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN
  INSERT INTO notes_search(notes_search, rowid, title, content) VALUES ('delete', old.rowid, old.title, old.content);
END;
CREATE TRIGGER notes_search_update AFTER UPDATE OF title, content ON notes BEGIN
  INSERT INTO notes_search(notes_search, rowid, title, content) VALUES ('delete', old.rowid, old.title, old.content);
  INSERT INTO notes_search(rowid, title, content) VALUES (new.rowid, new.title, new.content);
END;
INSERT INTO notes_search(notes_search) VALUES ('rebuild');
)sql";

struct Migration {
  std::string_view table;
  std::string_view column;
  std::initializer_list<std::string_view> statements;
};

// Each migration adds what an older database lacks. A migration's statements
// run in one transaction, so a crash between two of them cannot leave a
// half-migrated table that no later start can repair.
const Migration kMigrations[] = {
    {"notes",
     "user_titled",
     {"ALTER TABLE notes ADD COLUMN user_titled INTEGER NOT NULL DEFAULT 0",
      "UPDATE notes SET user_titled = 1 WHERE title != 'Untitled' AND title != ''"}},
    {"folders",
     "parent_id",
     {"ALTER TABLE folders ADD COLUMN parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE"}},
    {"notes", "mirror_path", {"ALTER TABLE notes ADD COLUMN mirror_path TEXT"}},
    {"notes", "mirror_hash", {"ALTER TABLE notes ADD COLUMN mirror_hash TEXT"}},
    {"folders",
     "deleted_at",
     {"ALTER TABLE folders ADD COLUMN deleted_at INTEGER",
      "ALTER TABLE folders ADD COLUMN deleted_via TEXT"}},
    {"notes", "deleted_via", {"ALTER TABLE notes ADD COLUMN deleted_via TEXT"}},
};

void run_migrations(Connection& conn) {
  for (const auto& migration : kMigrations) {
    if (has_column(conn, migration.table, migration.column)) continue;
    Transaction tx(conn);
    for (auto statement : migration.statements) conn.execute(statement);
    tx.commit();
  }
}

bool has_table(Connection& conn, std::string_view name) {
  return conn
      .query_optional<int64_t>(
          "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
          [](const Row& row) { return row.int64(0); }, name)
      .has_value();
}

// A database made before the index existed gets it at its first open, filled
// from the notes it already holds, all in one transaction.
void ensure_search_index(Connection& conn) {
  if (has_table(conn, "notes_search")) return;
  Transaction tx(conn);
  conn.execute_batch(kSearchIndex);
  tx.commit();
}

}  // namespace

bool has_column(Connection& conn, std::string_view table, std::string_view column) {
  // The names are the fixed names of the migration table, never outside input.
  std::string sql = "SELECT " + std::string(column) + " FROM " + std::string(table) + " LIMIT 0";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(conn.raw(), sql.c_str(), -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK) return true;
  std::string_view message = sqlite3_errmsg(conn.raw());
  if (message.starts_with("no such column") || message.starts_with("no such table")) return false;
  throw AppError::db(std::string(message));
}

void apply_schema(Connection& conn) {
  conn.execute_batch(kSchema);
  run_migrations(conn);
  conn.execute_batch(kQueryIndexes);
  ensure_search_index(conn);
}

Connection open_note_database(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) throw AppError::io(ec);
  fs::path path = data_dir / kDatabaseFile;
  const std::string& text = path.native();
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) {
    throw AppError::db("database path is not valid UTF-8 without NUL: " + to_valid_utf8(text));
  }
  Connection conn = Connection::open(path);
  conn.set_busy_timeout(5000);
  conn.execute_batch(kPragmas);
  // A page cache that holds the note-list index, so listing many notes does
  // not re-read it from the file each time (64 MiB at most).
  conn.execute_batch("PRAGMA cache_size=-65536;");
  apply_schema(conn);
  return conn;
}

Db::Lock Db::lock() {
  if (owner_.load() == std::this_thread::get_id()) {
    throw std::logic_error("the database lock is already held by this thread");
  }
  return Lock(this);
}

void Db::let_waiters_in() const {
  if (waiting_.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace vantiro::db
