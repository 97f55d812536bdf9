// search_notes looks notes up in a trigram index before the LIKE test; its
// answers must be exactly those of the LIKE query alone, over notes written,
// edited, trashed and deleted, in new and in migrated databases.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/notes.hpp"
#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {

namespace fs = std::filesystem;

// The search as it reads without the index, run directly.
std::vector<std::string> like_query_ids(Connection& conn, const std::string& query) {
  std::string pattern = "%";
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  std::vector<std::string> ids;
  conn.query(
      "SELECT id FROM notes WHERE deleted_at IS NULL AND (title LIKE ?1 ESCAPE '\\' OR content "
      "LIKE ?1 ESCAPE '\\') ORDER BY pinned DESC, updated_at DESC, id DESC LIMIT 200",
      [&](const Row& row) { ids.push_back(row.text(0)); }, pattern);
  return ids;
}

std::vector<std::string> search_ids(Connection& conn, const std::string& query) {
  std::vector<std::string> ids;
  for (const auto& summary : search_notes(conn, query)) ids.push_back(summary.id);
  return ids;
}

const char* const kTexts[] = {
    "Caf\xC3\xA9 au lait",  // Café
    "CAF\xC3\x89 NOIR",     // CAFÉ
    "costs 100% more",
    "costs 1000 more",
    "snake_case name",
    "snakeXcase name",
    "C:\\temp\\notes",
    "\xC3\x85ngstr\xC3\xB6m units",               // Ångström
    "\xC3\xA5NGSTR\xC3\x96M upper",               // åNGSTRÖM
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E text",  // 日本語
    "say \"hi\" twice",
    "Meeting notes\nsecond line",
    "ab",
    "x",
};

const char* const kQueries[] = {
    "caf",
    "CAF",
    "Caf\xC3\xA9",
    "CAF\xC3\x89",
    "\xC3\xA9",
    "%",
    "100%",
    "0% m",
    "_",
    "e_c",
    "snake_",
    "\\",
    "C:\\t",
    "\\notes",
    "\xC3\xA5ngstr",
    "\xC3\x85NG",
    "ngstr",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "\"hi\"",
    "say \"",
    "ab",
    "a",
    "x",
    "es\nsec",
    "nowhere at all",
    " au ",
    "MEETING",
    "oSTs",
};

// Notes of every text, as titles and as contents, some pinned, each with
// its own update time so the order has no ties.
void fill(Connection& conn) {
  int64_t time = 1000;
  for (const char* text : kTexts) {
    Note titled = insert_note(conn, text, "body", {});
    Note written = insert_note(conn, "note", text, {});
    conn.execute("UPDATE notes SET updated_at = ?2 WHERE id = ?1", titled.id, ++time);
    ++time;
    conn.execute("UPDATE notes SET updated_at = ?2, pinned = ?3 WHERE id = ?1", written.id, time,
                 time % 3 == 0);
  }
}

void expect_same_as_like_query(Connection& conn) {
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    EXPECT_EQ(search_ids(conn, query), like_query_ids(conn, query));
  }
}

TEST(SearchIndex, AnswersExactlyAsTheLikeQuery) {
  test::TempHome home;
  Connection conn = open_note_database(home.data_dir());
  fill(conn);
  expect_same_as_like_query(conn);
  // ASCII letters fold, É and é do not: "Café au lait" as title and as content.
  EXPECT_EQ(search_ids(conn, "caf\xC3\xA9").size(), 2u);
}

TEST(SearchIndex, FollowsEditsTrashAndDeletes) {
  test::TempHome home;
  Connection conn = open_note_database(home.data_dir());
  fill(conn);
  conn.execute("UPDATE notes SET content = 'rewritten entirely' WHERE content LIKE 'costs%'");
  conn.execute("UPDATE notes SET title = 'renamed snake' WHERE title = 'snake_case name'");
  conn.execute("UPDATE notes SET deleted_at = 5 WHERE content = 'say \"hi\" twice'");
  conn.execute("DELETE FROM notes WHERE title LIKE 'Caf%'");
  expect_same_as_like_query(conn);
  EXPECT_EQ(search_ids(conn, "100%").size(), 1u);  // left in a title only
  EXPECT_EQ(search_ids(conn, "rewritten").size(), 2u);
  EXPECT_EQ(search_ids(conn, "renamed sn").size(), 1u);
}

// Notes saved in the same millisecond come in one order, whichever way the
// search goes: through the index (three characters or more) or by the scan.
TEST(SearchIndex, NotesOfTheSameTimeComeInOneOrder) {
  test::TempHome home;
  Connection conn = open_note_database(home.data_dir());
  for (int i = 0; i < 40; ++i) {
    Note note = insert_note(conn, "tied " + std::to_string(i), "same moment", {});
    conn.execute("UPDATE notes SET updated_at = 7, pinned = ?2 WHERE id = ?1", note.id, i % 4 == 0);
  }
  for (const char* query : {"same moment", "tied", "ti"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(search_ids(conn, query), like_query_ids(conn, query));
  }
  EXPECT_EQ(search_ids(conn, "same moment").size(), 40u);
}

TEST(SearchIndex, IsBuiltForADatabaseThatPredatesIt) {
  test::TempHome home;
  {
    fs::create_directories(home.data_dir());
    Connection legacy = Connection::open(home.data_dir() / "tarnwick.db");
    legacy.execute_batch(R"sql(
      CREATE TABLE folders (id TEXT PRIMARY KEY, name TEXT NOT NULL,
                            position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
      CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'Untitled',
                          content TEXT NOT NULL DEFAULT '', folder_id TEXT, pinned INTEGER NOT NULL DEFAULT 0,
                          created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);
    )sql");
    int64_t time = 0;
    for (const char* text : kTexts) {
      ++time;
      legacy.execute(
          "INSERT INTO notes (id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, 1, "
          "?4)",
          "n" + std::to_string(time), time % 2 ? text : "note", time % 2 ? "body" : text, time);
    }
  }
  Connection conn = open_note_database(home.data_dir());
  expect_same_as_like_query(conn);
  EXPECT_EQ(search_ids(conn, "snake_").size(), 1u);

  // Later writes keep it in step, and a second open neither rebuilds nor
  // duplicates it.
  insert_note(conn, "snake_ again", "", {});
  Connection again = open_note_database(home.data_dir());
  EXPECT_EQ(search_ids(again, "snake_").size(), 2u);
  expect_same_as_like_query(again);
}

}  // namespace
}  // namespace vantiro::db
