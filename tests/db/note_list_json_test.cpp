// Note lists are written as JSON text straight from the rows. The text must
// be exactly what building each summary as `Json` and dumping it gives, for
// every kind of note the table can hold.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/folders.hpp"
#include "db/notes.hpp"
#include "db/trash.hpp"
#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {

using namespace std::string_literals;

std::string built_list(Connection& conn, std::string_view sort, bool trashed) {
  return dump_json(to_json(query_note_summaries(conn, sort, trashed)));
}

std::string built_search(Connection& conn, std::string_view query) {
  return dump_json(to_json(search_notes(conn, query)));
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class NoteListJson : public ::testing::Test {
 protected:
  NoteListJson() : conn_(open_note_database(home_.data_dir())) {
    std::string folder = insert_folder(conn_, "Work", std::nullopt).id;
    const std::pair<std::string, std::string> notes[] = {
        {"", ""},
        {"a \"quoted\" title", "back\\slash and \"quotes\"\n\ttabbed"},
        {"controls \x01\x1f\x7f", "nul\0inside and \b\f\r"s},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 emoji first"},
        {"bad \xFF byte", "cut \xF0\x9F\x98 and a surrogate \xED\xA0\x80"},
        // The preview is cut at 160 characters, here inside a run of emoji.
        {"long", std::string(150, 'x') + repeated("\xF0\x9F\x98\x80", 20) + "tail"},
        {"search me", "search me as well"},
    };
    int64_t updated = 1'700'000'000'000;
    for (const auto& [title, content] : notes) {
      Note note = insert_note(conn_, title, content,
                              ids_.size() % 2 ? std::optional(folder) : std::nullopt);
      conn_.execute("UPDATE notes SET updated_at = ?2, pinned = ?3 WHERE id = ?1", note.id,
                    updated--, ids_.size() % 3 == 0);
      ids_.push_back(note.id);
    }
    mark_note_trashed(conn_, ids_[1]);
    mark_note_trashed(conn_, ids_[4]);
  }

  test::TempHome home_;
  Connection conn_;
  std::vector<std::string> ids_;
};

TEST_F(NoteListJson, ListsAreTheTextOfTheBuiltValue) {
  for (const char* sort : {"modified", "title", "created"}) {
    for (bool trashed : {false, true}) {
      std::string written = note_summaries_json(conn_, sort, trashed).text;
      EXPECT_EQ(written, built_list(conn_, sort, trashed)) << sort << " trashed " << trashed;
      EXPECT_NO_THROW(Json::parse(written)) << written;
    }
  }
  EXPECT_EQ(Json::parse(note_summaries_json(conn_, "modified", false).text).size(),
            ids_.size() - 2);
}

TEST_F(NoteListJson, SearchAnswersAreTheTextOfTheBuiltValue) {
  for (const char* query : {"search", "qu", "\xC3\xA9", "no such text", "", "%"}) {
    EXPECT_EQ(search_notes_json(conn_, query).text, built_search(conn_, query)) << query;
  }
  Json found = Json::parse(search_notes_json(conn_, "search me").text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], ids_.back());
}

TEST_F(NoteListJson, AnEmptyListIsAnEmptyArray) {
  conn_.execute("DELETE FROM notes");
  EXPECT_EQ(note_summaries_json(conn_, "modified", false).text, "[]");
  EXPECT_EQ(search_notes_json(conn_, "anything").text, "[]");
}

// A row holding something other than text where text belongs fails the list
// as reading it into a summary does, rather than writing a wrong answer.
TEST_F(NoteListJson, AColumnOfTheWrongTypeFailsAlike) {
  conn_.execute("UPDATE notes SET title = x'00ff' WHERE id = ?1", ids_[0]);
  std::string built_error, written_error;
  try {
    built_list(conn_, "modified", false);
  } catch (const AppError& e) {
    built_error = e.display();
  }
  try {
    note_summaries_json(conn_, "modified", false);
  } catch (const AppError& e) {
    written_error = e.display();
  }
  EXPECT_FALSE(built_error.empty());
  EXPECT_EQ(written_error, built_error);
}

}  // namespace
}  // namespace vantiro::db
