#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {

namespace fs = std::filesystem;

// The filter hides SQLite's own entries, such as the automatic indexes behind text primary keys.
// Sorting by name lets callers compare against a fixed list.
std::vector<std::string> names_of(Connection& conn, const char* type) {
  std::vector<std::string> names;
  conn.query(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
      [&](const Row& row) { names.push_back(row.text(0)); }, type);
  return names;
}

std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
  std::vector<std::string> columns;
  conn.query(
      "SELECT name FROM pragma_table_info(?1) ORDER BY cid",
      [&](const Row& row) { columns.push_back(row.text(0)); }, table);
  return columns;
}

TEST(OpenNoteDatabase, CreatesFolderFileTablesAndIndexes) {
  test::TempHome home;
  fs::path dir = home.root() / "missing" / "data";
  Connection conn = open_note_database(dir);
  EXPECT_TRUE(fs::exists(dir / "tarnwick.db"));
  // The match is exact, so a new table must be added here too. The four tables prefixed
  // notes_search_ are the shadow tables FTS5 keeps for the notes_search virtual table.
  EXPECT_THAT(
      names_of(conn, "table"),
      ::testing::ElementsAre("embeddings", "folders", "links", "mirror_removals", "mirror_stamps",
                             "mirror_stamps_folder", "note_tags", "notes", "notes_search",
                             "notes_search_config", "notes_search_data", "notes_search_docsize",
                             "notes_search_idx", "recordings", "settings", "tags"));
  EXPECT_THAT(names_of(conn, "index"),
              ::testing::IsSupersetOf({"idx_links_target", "idx_notes_deleted", "idx_notes_folder",
                                       "idx_recordings_note"}));
  EXPECT_EQ(columns_of(conn, "notes").back(), "mirror_hash");
  EXPECT_THAT(columns_of(conn, "folders"),
              ::testing::ElementsAre("id", "name", "parent_id", "position", "created_at",
                                     "deleted_at", "deleted_via"));
  // WAL mode is recorded in the database file, but foreign key enforcement is a setting of each
  // connection, so opening has to switch it on every time.
  auto mode =
      conn.query_one<std::string>("PRAGMA journal_mode", [](const Row& r) { return r.text(0); });
  EXPECT_EQ(mode, "wal");
  EXPECT_EQ(conn.query_one<int64_t>("PRAGMA foreign_keys", [](const Row& r) { return r.int64(0); }),
            1);
}

TEST(OpenNoteDatabase, ReopeningChangesNothing) {
  test::TempHome home;
  {
    Connection conn = open_note_database(home.data_dir());
    conn.execute(
        "INSERT INTO notes (id, title, created_at, updated_at) VALUES ('n', 'Plan', 1, 1)");
  }
  Connection conn = open_note_database(home.data_dir());
  // A column added a second time would change this count or fail the open. The flag below must
  // stay 0 as well: treating this note as a legacy row would turn it to 1, since its title is
  // 'Plan'.
  EXPECT_EQ(columns_of(conn, "notes").size(), 12u);
  EXPECT_EQ(conn.query_one<int64_t>("SELECT user_titled FROM notes",
                                    [](const Row& r) { return r.int64(0); }),
            0);
}

// A database as an early version wrote it: no user_titled, parent_id, mirror
// or folder trash columns.
void write_legacy_database(const fs::path& dir) {
  // SQLite creates a missing database file but not the folder it belongs in.
  fs::create_directories(dir);
  Connection conn = Connection::open(dir / "tarnwick.db");
  conn.execute_batch(R"sql(
    CREATE TABLE folders (id TEXT PRIMARY KEY, name TEXT NOT NULL,
                          position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
    CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'Untitled',
                        content TEXT NOT NULL DEFAULT '', folder_id TEXT, pinned INTEGER NOT NULL DEFAULT 0,
                        created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);
    INSERT INTO folders VALUES ('f', 'Work', 0, 1);
    INSERT INTO notes (id, title, created_at, updated_at) VALUES
      ('a', 'Untitled', 1, 1), ('b', '', 1, 1), ('c', 'untitled', 1, 1), ('d', 'Plan', 1, 1);
  )sql");
}

TEST(ColumnMigrations, BringALegacyDatabaseUpOnceAndOnlyWhenNeeded) {
  test::TempHome home;
  write_legacy_database(home.data_dir());
  {
    Connection conn = open_note_database(home.data_dir());
    std::vector<std::pair<std::string, int64_t>> titled;
    conn.query("SELECT id, user_titled FROM notes ORDER BY id",
               [&](const Row& row) { titled.emplace_back(row.text(0), row.int64(1)); });
    using P = std::pair<std::string, int64_t>;
    // Only an empty title or the exact default 'Untitled' counts as not chosen by the user. The
    // comparison is case-sensitive, so 'untitled' in row c gives 1, just as 'Plan' does in row d.
    EXPECT_THAT(titled, ::testing::ElementsAre(P{"a", 0}, P{"b", 0}, P{"c", 1}, P{"d", 1}));
    EXPECT_THAT(columns_of(conn, "folders"),
                ::testing::IsSupersetOf({"parent_id", "deleted_at", "deleted_via"}));
    EXPECT_THAT(columns_of(conn, "notes"),
                ::testing::IsSupersetOf({"mirror_path", "mirror_hash", "deleted_via"}));
    EXPECT_TRUE(conn.query_one<bool>("SELECT parent_id IS NULL FROM folders",
                                     [](const Row& r) { return r.boolean(0); }));
    // A later title change by the user must survive the next start.
    conn.execute("UPDATE notes SET user_titled = 0 WHERE id = 'd'");
  }
  // The column exists by now, so its values must not be derived from the titles again: that would
  // set row d back to 1.
  Connection again = open_note_database(home.data_dir());
  EXPECT_EQ(again.query_one<int64_t>("SELECT user_titled FROM notes WHERE id = 'd'",
                                     [](const Row& r) { return r.int64(0); }),
            0);
}

TEST(HasColumn, OnlyAMissingTableOrColumnAnswersFalse) {
  Connection conn = Connection::open_in_memory();
  conn.execute("CREATE TABLE t (a INTEGER)");
  EXPECT_TRUE(has_column(conn, "t", "a"));
  EXPECT_FALSE(has_column(conn, "t", "b"));
  // A missing table answers like a missing column, so false does not prove that the table exists.
  EXPECT_FALSE(has_column(conn, "missing", "a"));
  // Any other failure is not taken as "missing", which would make the
  // migration fail later with a duplicate column.
  EXPECT_THROW(has_column(conn, "t", "a FROM"), AppError);
}

TEST(Schema, DeletesCascadeAsDeclared) {
  test::TempHome home;
  Connection conn = open_note_database(home.data_dir());
  // Foreign keys are enforced during these inserts, so parents come before the rows that point at
  // them. The two links run in opposite directions, so the table only empties if both ends
  // cascade.
  conn.execute_batch(R"sql(
    INSERT INTO folders (id, name, created_at) VALUES ('top', 'Top', 1);
    INSERT INTO folders (id, name, parent_id, created_at) VALUES ('sub', 'Sub', 'top', 1);
    INSERT INTO notes (id, folder_id, created_at, updated_at) VALUES ('n1', 'sub', 1, 1), ('n2', NULL, 1, 1);
    INSERT INTO links VALUES ('n1', 'n2'), ('n2', 'n1');
    INSERT INTO tags VALUES ('t', 'idea');
    INSERT INTO note_tags VALUES ('n1', 't');
    INSERT INTO embeddings VALUES ('n1', 'hash-bow-v1', 0, x'', 1);
    INSERT INTO recordings (id, note_id, path, created_at) VALUES ('r', 'n1', '/x.wav', 1);
    INSERT INTO mirror_stamps VALUES ('n1', 'Sub/Plan.md', 1, 2, 3, 4, 1, 'hash');
  )sql");
  // Deleting 'top' takes 'sub' with it through parent_id. The note inside 'sub' survives and only
  // loses its folder.
  conn.execute("DELETE FROM folders WHERE id = 'top'");
  EXPECT_EQ(conn.query_one<int64_t>("SELECT count(*) FROM folders",
                                    [](const Row& r) { return r.int64(0); }),
            0);
  EXPECT_TRUE(conn.query_one<bool>("SELECT folder_id IS NULL FROM notes WHERE id = 'n1'",
                                   [](const Row& r) { return r.boolean(0); }));
  conn.execute("DELETE FROM notes WHERE id = 'n1'");
  // Table names cannot be bound as parameters, so these fixed literals are joined into the
  // statement.
  for (const char* table : {"links", "note_tags", "embeddings", "recordings", "mirror_stamps"}) {
    EXPECT_EQ(conn.query_one<int64_t>(std::string("SELECT count(*) FROM ") + table,
                                      [](const Row& r) { return r.int64(0); }),
              0)
        << table;
  }
  // Only the note_tags row goes with the note; the tag itself stays, even though nothing uses it
  // any more.
  EXPECT_EQ(
      conn.query_one<int64_t>("SELECT count(*) FROM tags", [](const Row& r) { return r.int64(0); }),
      1);
  try {
    conn.execute(
        "INSERT INTO notes (id, folder_id, created_at, updated_at) VALUES ('x', 'nope', 1, 1)");
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(), "database error: FOREIGN KEY constraint failed");
  }
}

// Watchers keep a cache of rows current, so they must see rows a cascade
// removes, and keep working once the connection has moved into its owner.
TEST(Schema, RowWatchersSeeCascadedDeletesAfterTheConnectionMoved) {
  test::TempHome home;
  Connection opened = open_note_database(home.data_dir());
  std::vector<std::pair<std::string, int64_t>> seen;
  // The callback holds a reference to seen, which is declared before conn and so outlives the
  // connection that reports to it.
  opened.watch_rows(
      [&](std::string_view table, int64_t rowid) { seen.emplace_back(table, rowid); });
  Connection conn = std::move(opened);
  conn.execute_batch(R"sql(
    INSERT INTO notes (id, created_at, updated_at) VALUES ('n1', 1, 1);
    INSERT INTO embeddings VALUES ('n1', 'hash-bow-v1', 0, x'', 1);
  )sql");
  // The rowid has to be read now, because the cascade removes the row it belongs to.
  const auto embedding_rowid = conn.query_one<int64_t>("SELECT rowid FROM embeddings",
                                                       [](const Row& r) { return r.int64(0); });
  // Drops the reports of the inserts, which carry the same table and rowid and would satisfy the
  // check without any delete being seen.
  seen.clear();
  conn.execute("DELETE FROM notes WHERE id = 'n1'");
  EXPECT_THAT(seen,
              ::testing::Contains(std::pair<std::string, int64_t>("embeddings", embedding_rowid)));
}

TEST(Db, LockingTwiceOnOneThreadIsRefusedInsteadOfDeadlocking) {
  Db db(Connection::open_in_memory());
  // The guard needs a name: a temporary would release the lock at the end of the statement, and
  // the second call would then succeed.
  auto held = db.lock();
  EXPECT_THROW(db.lock(), std::logic_error);
}

}  // namespace
}  // namespace vantiro::db
