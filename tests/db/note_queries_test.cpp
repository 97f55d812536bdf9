// Note records, lists and search, through the command router.
#include <gtest/gtest.h>

#include <thread>

#include "db/notes.hpp"
#include "support/command_harness.hpp"

namespace vantiro {
namespace {

using test::CommandHarness;

// Rows whose order is checked are written a few milliseconds apart: the
// ordering columns have no tie-break.
void pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(6));
}

std::vector<std::string> titles_of(const Json& list) {
  std::vector<std::string> titles;
  for (const auto& item : list) titles.push_back(item["title"].get<std::string>());
  return titles;
}

// The expected key lists are not alphabetical, so this check relies on Json keeping its keys in
// the order they were inserted.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(NoteRecords, NewNoteHasTheDefaultsAndTheRecordsKeyOrder) {
  CommandHarness app;
  Json note = app.ok("create_note");
  EXPECT_EQ(keys_of(note),
            (std::vector<std::string>{"id", "title", "content", "folder_id", "pinned",
                                      "user_titled", "created_at", "updated_at", "deleted_at"}));
  EXPECT_EQ(note["title"], "Untitled");
  EXPECT_EQ(note["content"], "");
  EXPECT_TRUE(note["folder_id"].is_null());
  EXPECT_EQ(note["pinned"], false);
  EXPECT_EQ(note["user_titled"], false);
  // Equal times mean that a new note does not look as if it had been edited.
  EXPECT_EQ(note["created_at"], note["updated_at"]);
  EXPECT_TRUE(note["deleted_at"].is_null());
  EXPECT_EQ(app.ok("get_note", {{"id", note["id"]}}), note);

  // A summary carries a preview instead of the content and leaves out user_titled.
  Json summary = app.ok("list_notes")[0];
  EXPECT_EQ(keys_of(summary),
            (std::vector<std::string>{"id", "title", "folder_id", "pinned", "created_at",
                                      "updated_at", "deleted_at", "preview"}));
}

TEST(NoteRecords, UnknownIdIsNotFound) {
  CommandHarness app;
  EXPECT_EQ(app.rejection("get_note", {{"id", "nope"}}), "note nope not found");
}

TEST(NoteRecords, UserTitledFollowsTheTitle) {
  struct Case {
    Json title;
    bool user_titled;
    std::string stored;
  };
  // Only a missing title, a blank one or exactly "Untitled" counts as not chosen by the user. The
  // comparison is strict: "untitled" and "Untitled " with a trailing space are both user titles. A
  // blank title is stored as given, not replaced by the default.
  const Case cases[] = {
      {nullptr, false, "Untitled"},
      {"Untitled", false, "Untitled"},
      {"   ", false, "   "},
      {"", false, ""},
      {"Untitled ", true, "Untitled "},
      {"untitled", true, "untitled"},
      {"Plan", true, "Plan"},
  };
  CommandHarness app;
  for (const auto& c : cases) {
    Json note = app.ok("create_note", {{"title", c.title}});
    EXPECT_EQ(note["user_titled"], c.user_titled) << c.title.dump();
    EXPECT_EQ(note["title"], c.stored) << c.title.dump();
  }
}

TEST(NoteLists, PinnedFirstThenBySortKey) {
  CommandHarness app;
  std::map<std::string, std::string> ids;
  for (std::string title : {"beta", "Alpha", "gamma", "delta"}) {
    ids[title] = app.ok("create_note", {{"title", title}})["id"];
    pause();
  }
  // Touch beta last so it is the most recently updated.
  app.ok("update_note", {{"id", ids["beta"]}, {"title", "beta"}, {"content", "x"}});
  app.ok("set_note_pinned", {{"id", ids["gamma"]}, {"pinned", true}});

  using Titles = std::vector<std::string>;
  // gamma leads because it is pinned. The rest run from the latest change back: beta was updated
  // last, then come delta and Alpha in reverse order of creation.
  EXPECT_EQ(titles_of(app.ok("list_notes")), (Titles{"gamma", "beta", "delta", "Alpha"}));
  EXPECT_EQ(titles_of(app.ok("list_notes", {{"sort", "modified"}})),
            (Titles{"gamma", "beta", "delta", "Alpha"}));
  // Sort names are case-sensitive: "Title" is not known and falls back to the order by
  // modification, without an error.
  EXPECT_EQ(titles_of(app.ok("list_notes", {{"sort", "Title"}})),
            (Titles{"gamma", "beta", "delta", "Alpha"}));
  EXPECT_EQ(titles_of(app.ok("list_notes", {{"sort", "title"}})),
            (Titles{"gamma", "Alpha", "beta", "delta"}));
  // Newest first again, but by creation: the late update of beta does not lift it from the last
  // place.
  EXPECT_EQ(titles_of(app.ok("list_notes", {{"sort", "created"}})),
            (Titles{"gamma", "delta", "Alpha", "beta"}));
}

TEST(NoteLists, TrashListHoldsOnlyNotesTrashedOnTheirOwn) {
  CommandHarness app;
  std::string alone = app.ok("create_note", {{"title", "alone"}})["id"];
  std::string with_folder = app.ok("create_note", {{"title", "with folder"}})["id"];
  app.ok("create_note", {{"title", "live"}});
  {
    // The block ends the lock before the commands below run, since they need the same database.
    auto conn = app.db().lock();
    conn->execute("UPDATE notes SET deleted_at = 5 WHERE id = ?1", alone);
    // A deleted_via value marks a note that went to the trash through something else. It is then
    // in neither list: not live, and not trashed on its own.
    conn->execute("UPDATE notes SET deleted_at = 5, deleted_via = 'f' WHERE id = ?1", with_folder);
  }
  EXPECT_EQ(titles_of(app.ok("list_notes", {{"trashed", true}})),
            std::vector<std::string>{"alone"});
  EXPECT_EQ(titles_of(app.ok("list_notes", {{"trashed", false}})),
            std::vector<std::string>{"live"});
  // Fetching by id still works for a trashed note.
  Json trashed = app.ok("get_note", {{"id", alone}});
  EXPECT_EQ(trashed["deleted_at"], 5);
}

TEST(NoteLists, PreviewIsTheFirst160Characters) {
  std::string long_text(200, 'a');
  std::string multibyte;
  for (int i = 0; i < 160; ++i) multibyte += "\xC3\xA9";  // é
  struct Case {
    std::string content, preview;
  };
  // The limit counts characters, not bytes: 160 two-byte letters fill 320 bytes and must come
  // through whole, where a cut at 160 bytes would leave 80. The second row shows that line breaks,
  // leading spaces and markup are kept.
  const Case cases[] = {
      {long_text, long_text.substr(0, 160)},
      {"  # ten\nxx", "  # ten\nxx"},
      {multibyte, multibyte},
      {multibyte + "tail", multibyte},
  };
  CommandHarness app;
  for (const auto& c : cases) {
    std::string id = app.ok("create_note", {{"content", c.content}})["id"];
    // Notes made within the same millisecond have no fixed order, so the summary is found by id
    // and not by position.
    for (const auto& summary : app.ok("list_notes")) {
      if (summary["id"] == id) {
        EXPECT_EQ(summary["preview"], c.preview);
      }
    }
  }
}

class SearchNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The contents come in near pairs: if "%" or "_" worked as wildcards, "50%" would also find
    // "costs 500" and "a_b" would also find "axb here". Titles are searched too, so the shared
    // title "n" is one that contains none of the queries.
    for (std::string content : {"costs 50% more", "costs 500", "a_b here", "axb here",
                                "path C:\\temp", "lower abc", "caf\xC3\xA9", " leading"}) {
      app.ok("create_note", {{"title", "n"}, {"content", content}});
      pause();
    }
  }
  // The contents are far shorter than 160 characters, so a preview equals the whole text. Sorting
  // makes the comparison independent of the order of the answer.
  std::vector<std::string> contents(const std::string& query) {
    std::vector<std::string> found;
    for (const auto& summary : app.ok("search_notes", {{"query", query}})) {
      found.push_back(summary["preview"]);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  CommandHarness app;
};

TEST_F(SearchNotes, MatchesLiterallyWithAsciiCaseFolding) {
  using Found = std::vector<std::string>;
  EXPECT_EQ(contents("50%"), Found{"costs 50% more"});
  EXPECT_EQ(contents("a_b"), Found{"a_b here"});
  EXPECT_EQ(contents("C:\\t"), Found{"path C:\\temp"});
  EXPECT_EQ(contents("ABC"), Found{"lower abc"});
  EXPECT_EQ(contents("CAF\xC3\x89"), Found{});  // É does not fold to é
  EXPECT_EQ(contents(" lead"), Found{" leading"});
  EXPECT_EQ(contents("  nowhere"), Found{});
}

TEST_F(SearchNotes, BlankQueryListsEveryLiveNote) {
  // Comparing whole answers also pins the order: a query of spaces gives the same list as
  // list_notes.
  EXPECT_EQ(app.ok("search_notes", {{"query", "   "}}), app.ok("list_notes"));
}

TEST(SearchLimits, AtMost200MatchesButBlankQueryHasNoLimit) {
  CommandHarness app;
  {
    auto conn = app.db().lock();
    // One transaction turns the 205 inserts into a single commit.
    db::Transaction tx(*conn);
    for (int i = 0; i < 205; ++i) db::insert_note(*conn, "match " + std::to_string(i), "", {});
    tx.commit();
  }
  std::string trashed = app.ok("create_note", {{"title", "match trashed"}})["id"];
  app.db().lock()->execute("UPDATE notes SET deleted_at = 1 WHERE id = ?1", trashed);
  // 205 live titles match, so the answer stops at the limit of 200.
  EXPECT_EQ(app.ok("search_notes", {{"query", "match"}}).size(), 200u);
  EXPECT_EQ(app.ok("search_notes", {{"query", "trashed"}}).size(), 0u);
  // An empty query takes the unlimited path: the 205 live notes come back, without the trashed
  // one.
  EXPECT_EQ(app.ok("search_notes", {{"query", ""}}).size(), 205u);
}

TEST(SearchLimits, SearchTextIsCountedInCharactersAndRefusedPastAThousand) {
  CommandHarness app;
  app.ok("create_note", {{"title", "n"}, {"content", std::string(1000, 'a')}});
  const std::string e_acute = "\xC3\xA9";
  auto repeated = [](const std::string& unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  const std::string refusal = "the search text is too long (at most 1000 characters)";
  struct Case {
    std::string query;
    bool refused;
  };
  // The rows sit on both sides of the limit. 1,000 accented letters take 2,000 bytes and pass, so
  // a limit in bytes would fail the third row; one letter more is refused.
  const Case cases[] = {
      {std::string(1000, 'a'), false},  {std::string(1001, 'a'), true},
      {repeated(e_acute, 1000), false},  // 2,000 bytes, 1,000 characters
      {repeated(e_acute, 1001), true},  {std::string(10 * 1024 * 1024, 'a'), true},
  };
  for (const auto& c : cases) {
    auto reply = app.call("search_notes", {{"query", c.query}});
    EXPECT_EQ(!reply.ok, c.refused) << c.query.size();
    if (c.refused) {
      EXPECT_EQ(reply.value, refusal) << c.query.size();
    }
  }
  // A query of the full permitted length is still really searched: it matches the note made of
  // 1,000 letters.
  EXPECT_EQ(app.ok("search_notes", {{"query", std::string(1000, 'a')}}).size(), 1u);
}

TEST(NoteTitles, PairsOfLiveNotesNewestFirst) {
  CommandHarness app;
  EXPECT_EQ(app.ok("list_note_titles"), Json::array());
  std::string first = app.ok("create_note", {{"title", "first"}})["id"];
  pause();
  std::string second = app.ok("create_note", {{"title", "second"}})["id"];
  // An entry is a pair of id and title in an array, not an object, so the position carries the
  // meaning. The order rests on the pause between the two notes.
  EXPECT_EQ(app.ok("list_note_titles"),
            Json::parse(R"([[")" + second + R"(","second"],[")" + first + R"(","first"]])"));
}

}  // namespace
}  // namespace vantiro
