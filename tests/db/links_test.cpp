// Wiki-link extraction and the link graph that update_note rebuilds.
#include "db/links.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/command_harness.hpp"

namespace vantiro {
namespace {

using test::CommandHarness;
using Targets = std::vector<std::string>;

TEST(ExtractWikilinkTargets, FollowsTheScanningRules) {
  struct Case {
    std::string content;
    Targets targets;
  };
  // A target runs from "[[" to the next "]]", is cut at the first "|" and trimmed, and is dropped
  // when empty or broken by a newline. In "[[a\n[[b]]" the first opening pairs with the brackets
  // after b, so the rejected text swallows "[[b" and nothing is found. Repeats that differ only in
  // ASCII case keep the first spelling, in order of appearance.
  const Case cases[] = {
      {"[[a|b]]", {"a"}},
      {"[[ a ]]", {"a"}},
      {"[[ ]] and [[]]", {}},
      {"[[a\nb]]", {}},
      {"[[a\n[[b]]", {}},  // the scan resumes after the closing brackets
      {"[[[x]]]", {"[x"}},
      {"[[a [[b]]", {"a [[b"}},
      {"[[unclosed", {}},
      {"[[ |label]]", {}},
      {"See [[Alpha]], [[alpha|the first]] and [[ALPHA]]", {"Alpha"}},
      {"[[\xC3\xA9]] [[\xC3\x89]]", {"\xC3\xA9", "\xC3\x89"}},  // only ASCII folds
      {"[[b]] [[a]] [[b ]]", {"b", "a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::extract_wikilink_targets(c.content), c.targets) << c.content;
  }
}

class LinkGraph : public ::testing::Test {
 protected:
  std::string create(const std::string& title, const std::string& content = "") {
    std::string id = app.ok("create_note", {{"title", title}, {"content", content}})["id"];
    // Titles that match alike are decided by updated_at, which counts milliseconds; the wait keeps
    // two notes from sharing a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    return id;
  }
  // Links are rebuilt by update_note and not by create_note, so a test needing links must save the
  // note after creating it.
  Json save(const std::string& id, const std::string& title, const std::string& content) {
    return app.ok("update_note", {{"id", id}, {"title", title}, {"content", content}});
  }
  std::vector<std::string> backlinks(const std::string& id) {
    std::vector<std::string> titles;
    for (const auto& s : app.ok("get_backlinks", {{"id", id}})) titles.push_back(s["title"]);
    return titles;
  }
  int64_t link_rows() {
    // Counts the table directly, so a duplicate or unwanted row shows up whatever get_backlinks
    // answers. The lock is held by a temporary and released at the end of the statement.
    return app.db().lock()->query_one<int64_t>("SELECT count(*) FROM links",
                                               [](const db::Row& r) { return r.int64(0); });
  }
  CommandHarness app;
};

TEST_F(LinkGraph, SaveLinksToLiveNotesByTitleIgnoringAsciiCase) {
  std::string alpha = create("Alpha");
  std::string source = create("Source", "[[Alpha]]");
  EXPECT_EQ(link_rows(), 0);  // creating makes no links
  Json result =
      save(source, "Source", "See [[Alpha]], [[alpha|the first]] and [[ALPHA]] [[Nobody]]");
  EXPECT_EQ(result["relocated"], nullptr);
  EXPECT_TRUE(result["updated_at"].is_number_integer());
  // Three spellings of Alpha resolve to one note and give one row, while "Nobody" matches no title
  // and gives none.
  EXPECT_EQ(link_rows(), 1);
  EXPECT_EQ(backlinks(alpha), Targets{"Source"});
}

TEST_F(LinkGraph, NoteNeverLinksToItself) {
  std::string self = create("Self");
  save(self, "Self", "[[Self]]");
  EXPECT_EQ(link_rows(), 0);
  std::string other = create("Other");
  save(other, "Other", "[[Self]]");
  EXPECT_EQ(backlinks(self), Targets{"Other"});
}

TEST_F(LinkGraph, MostRecentlyUpdatedLiveTitleWins) {
  std::string upper = create("Plan");
  std::string lower = create("plan");
  std::string trashed = create("PLAN");
  // The trashed note matches "PLAN" letter for letter and is now by far the newest, so it would
  // win if trashed notes were considered.
  app.db().lock()->execute(
      "UPDATE notes SET deleted_at = 1, updated_at = updated_at + 100000 "
      "WHERE id = ?1",
      trashed);
  std::string source = create("Source");
  save(source, "Source", "[[PLAN]]");
  EXPECT_EQ(backlinks(lower), Targets{"Source"});
  EXPECT_EQ(backlinks(upper), Targets{});
  EXPECT_EQ(app.ok("resolve_wikilink", {{"title", "pLaN"}}), lower);
  // The lookup takes the title as given, so a leading space prevents a match, whereas link
  // extraction trims its targets.
  EXPECT_EQ(app.ok("resolve_wikilink", {{"title", " Plan"}}), nullptr);
}

TEST_F(LinkGraph, BacklinksSurviveATargetRenameUntilTheSourceIsSavedAgain) {
  std::string target = create("Old name");
  std::string source = create("Source");
  save(source, "Source", "[[Old name]]");
  save(target, "New name", "");
  // The link holds the target's id, so a new title leaves it intact. Saving the source looks the
  // old title up again, finds no note and drops the link.
  EXPECT_EQ(backlinks(target), Targets{"Source"});
  save(source, "Source", "[[Old name]]");
  EXPECT_EQ(backlinks(target), Targets{});
}

TEST_F(LinkGraph, UnknownNoteIsRejectedWithTheNoRowError) {
  // Updating an unknown id gives a database error, unlike get_note, which has its own "not found"
  // text.
  EXPECT_EQ(app.rejection("update_note", {{"id", "missing"}, {"title", "t"}, {"content", "c"}}),
            "database error: Query returned no rows");
}

TEST_F(LinkGraph, FailedLinkRebuildLeavesTheNoteAsItWas) {
  std::string alpha = create("Alpha");
  std::string beta = create("Beta");
  std::string source = create("Source");
  save(source, "Source", "[[Alpha]]");
  // The trigger lets the link to Alpha through and refuses only one to Beta, so the failure comes
  // in the middle of the second save. The id is pasted into the text because a trigger definition
  // cannot hold bound parameters.
  app.db().lock()->execute_batch(
      "CREATE TRIGGER refuse_beta BEFORE INSERT ON links WHEN NEW.target_id = '" + beta +
      "' BEGIN SELECT RAISE(ABORT, 'refused'); END");

  EXPECT_EQ(
      app.rejection("update_note", {{"id", source}, {"title", "Changed"}, {"content", "[[Beta]]"}}),
      "database error: refused");
  // Title, content and old links must return together, which needs the note update and the link
  // rebuild to share one transaction.
  Json note = app.ok("get_note", {{"id", source}});
  EXPECT_EQ(note["title"], "Source");
  EXPECT_EQ(note["content"], "[[Alpha]]");
  EXPECT_EQ(backlinks(alpha), Targets{"Source"});
}

TEST_F(LinkGraph, PinAndUserTitleChangeNeitherTimeNorLinks) {
  std::string id = create("Note");
  Json before = app.ok("get_note", {{"id", id}});
  app.ok("set_note_pinned", {{"id", id}, {"pinned", true}});
  // A note created with the title "Note" starts as user titled, so false is a real change here.
  app.ok("set_note_user_titled", {{"id", id}, {"userTitled", false}});
  Json after = app.ok("get_note", {{"id", id}});
  EXPECT_EQ(after["pinned"], true);
  EXPECT_EQ(after["user_titled"], false);
  EXPECT_EQ(after["updated_at"], before["updated_at"]);
  // Unknown ids change nothing and are no error.
  app.ok("set_note_pinned", {{"id", "missing"}, {"pinned", true}});
}

TEST_F(LinkGraph, MoveToFolderChecksOnlyTheForeignKey) {
  std::string id = create("Note");
  // The folder has a deleted_at and so counts as trashed, but its row exists, which is enough for
  // the foreign key.
  app.db().lock()->execute(
      "INSERT INTO folders (id, name, created_at, deleted_at) VALUES ('f1', 'Trashed', 0, 1)");
  app.ok("move_note_to_folder", {{"id", id}, {"folderId", "f1"}});
  EXPECT_EQ(app.ok("get_note", {{"id", id}})["folder_id"], "f1");
  // A null folder takes the note out of its folder; it is not looked up like an id, so no
  // constraint applies.
  app.ok("move_note_to_folder", {{"id", id}, {"folderId", nullptr}});
  EXPECT_EQ(app.ok("get_note", {{"id", id}})["folder_id"], nullptr);
  EXPECT_EQ(app.rejection("move_note_to_folder", {{"id", id}, {"folderId", "nope"}}),
            "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(app.rejection("create_note", {{"folderId", "nope"}}),
            "database error: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace vantiro
