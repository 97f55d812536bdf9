#include <gtest/gtest.h>

#include "support/command_harness.hpp"

namespace vantiro {
namespace {

using test::CommandHarness;

int64_t tag_rows(CommandHarness& app) {
  return app.db().lock()->query_one<int64_t>("SELECT count(*) FROM tags",
                                             [](const db::Row& r) { return r.int64(0); });
}

TEST(NoteTags, EntriesAreNormalisedAndMatchIgnoringAsciiCase) {
  CommandHarness app;
  std::string id = app.ok("create_note")["id"];
  app.ok("set_note_tags",
         {{"id", id}, {"tags", {" #Work ", "work", "##Work", "#", "   ", "", "#  plan"}}});
  EXPECT_EQ(app.ok("get_note_tags", {{"id", id}}), Json({"  plan", "Work"}));

  std::string other = app.ok("create_note")["id"];
  app.ok("set_note_tags", {{"id", other}, {"tags", {"WORK", "cherry", "apple", "Banana"}}});
  EXPECT_EQ(app.ok("get_note_tags", {{"id", other}}), Json({"apple", "Banana", "cherry", "Work"}));
  EXPECT_EQ(tag_rows(app), 5);
}

TEST(NoteTags, NonAsciiCaseMakesDistinctTags) {
  CommandHarness app;
  std::string id = app.ok("create_note")["id"];
  app.ok("set_note_tags", {{"id", id}, {"tags", {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"}}});
  EXPECT_EQ(app.ok("get_note_tags", {{"id", id}}).size(), 2u);
}

TEST(NoteTags, EmptyListClearsLinksButTagRowsStay) {
  CommandHarness app;
  std::string id = app.ok("create_note")["id"];
  app.ok("set_note_tags", {{"id", id}, {"tags", {"a", "b"}}});
  EXPECT_EQ(app.ok("set_note_tags", {{"id", id}, {"tags", Json::array()}}), nullptr);
  EXPECT_EQ(app.ok("get_note_tags", {{"id", id}}), Json::array());
  EXPECT_EQ(tag_rows(app), 2);
  EXPECT_EQ(app.ok("get_note_tags", {{"id", "unknown"}}), Json::array());
}

TEST(NoteTags, UnknownNoteRollsEverythingBack) {
  CommandHarness app;
  EXPECT_EQ(app.rejection("set_note_tags", {{"id", "unknown"}, {"tags", {"fresh"}}}),
            "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(tag_rows(app), 0);
  EXPECT_EQ(app.ok("set_note_tags", {{"id", "unknown"}, {"tags", {"#"}}}), nullptr);
}

}  // namespace
}  // namespace vantiro
