// The trash through its commands: marks, listing, restores, purges and the
// files that follow them into and out of ".trash".
#include <gtest/gtest.h>

#include <thread>

#include "support/command_harness.hpp"

namespace vantiro::notes {
namespace {

namespace fs = std::filesystem;
using test::CommandHarness;
using test::read_file;
using test::write_file;

// Each test gets a fresh fixture object and so its own harness, database and notes folder. A test
// drives the trash only through commands, then compares three views of the result: the JSON reply,
// the row marks and the files on disk.
class Trash : public ::testing::Test {
 protected:
  std::string folder(const std::string& name, const Json& parent = nullptr) {
    return app.ok("create_folder", {{"name", name}, {"parentId", parent}})["id"];
  }
  // The content is derived from the title, so a file can be told by its text wherever it was
  // moved: note "A" always holds "A text".
  std::string note(const std::string& title, const Json& folder_id = nullptr) {
    return app.ok("create_note",
                  {{"title", title}, {"content", title + " text"}, {"folderId", folder_id}})["id"];
  }
  // One shape for both tables: `parent` is folder_id for a note and parent_id for a folder. A live
  // row has no deleted_at. deleted_via holds the id of the folder whose trashing took the row
  // along; a folder trashed directly carries its own id, and a note trashed by itself has none.
  struct Marks {
    std::optional<int64_t> deleted_at;
    std::optional<std::string> deleted_via;
    std::optional<std::string> parent;
  };
  // Throws AppError when the row is gone, which the purge test uses to tell a deleted row from one
  // that is only marked.
  Marks note_marks(const std::string& id) {
    return app.db().lock()->query_one<Marks>(
        "SELECT deleted_at, deleted_via, folder_id FROM notes WHERE id = ?1",
        [](const db::Row& r) {
          return Marks{r.optional_int64(0), r.optional_text(1), r.optional_text(2)};
        },
        id);
  }
  Marks folder_marks(const std::string& id) {
    return app.db().lock()->query_one<Marks>(
        "SELECT deleted_at, deleted_via, parent_id FROM folders WHERE id = ?1",
        [](const db::Row& r) {
          return Marks{r.optional_int64(0), r.optional_text(1), r.optional_text(2)};
        },
        id);
  }
  // The table name is joined into the SQL because a name cannot be a bound parameter; callers pass
  // literals. Trashed rows count too, as nothing filters on deleted_at.
  int64_t count(const std::string& table) {
    return app.db().lock()->query_one<int64_t>("SELECT count(*) FROM " + table,
                                               [](const db::Row& r) { return r.int64(0); });
  }
  // Keeps the order of the listing, so comparing the result also checks the sorting.
  std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"]);
    return out;
  }
  // Rows written in one millisecond have no defined order.
  static void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
  fs::path dir() const { return app.notes_dir(); }
  CommandHarness app;
};

TEST_F(Trash, NoteMovesIntoTrashFolderAndBackToItsLiveFolder) {
  std::string work = folder("Work");
  std::string id = note("Plan", work);
  EXPECT_EQ(app.ok("trash_note", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(dir() / "Work" / "Plan.md"));
  EXPECT_EQ(read_file(dir() / ".trash" / "Plan.md"), "Plan text");
  EXPECT_TRUE(note_marks(id).deleted_at);
  EXPECT_FALSE(note_marks(id).deleted_via);

  Json listing = app.ok("list_trash");
  ASSERT_EQ(listing["notes"].size(), 1u);
  // The file lies flat in ".trash"; the location comes from the folder_id that the trashed row
  // still carries, and the restore below finds its way back by it.
  EXPECT_EQ(listing["notes"][0]["location"], "Work");
  EXPECT_EQ(listing["notes"][0]["preview"], "Plan text");
  EXPECT_EQ(listing["folders"], Json::array());

  app.ok("restore_note", {{"id", id}});
  EXPECT_EQ(read_file(dir() / "Work" / "Plan.md"), "Plan text");
  EXPECT_FALSE(fs::exists(dir() / ".trash" / "Plan.md"));
  EXPECT_EQ(note_marks(id).parent, work);
  EXPECT_EQ(app.ok("list_trash"), Json({{"notes", Json::array()}, {"folders", Json::array()}}));
}

TEST_F(Trash, RestoringIntoAFolderThatIsNotLiveLandsAtTheTop) {
  std::string work = folder("Work");
  std::string id = note("Plan", work);
  // The note goes first, on its own. Trashing Work afterwards does not take it over, so it can be
  // restored while its folder stays in the trash.
  app.ok("trash_note", {{"id", id}});
  app.ok("trash_folder", {{"id", work}});
  app.ok("restore_note", {{"id", id}});
  EXPECT_EQ(note_marks(id).parent, std::nullopt);
  EXPECT_EQ(read_file(dir() / "Plan.md"), "Plan text");
}

TEST_F(Trash, FolderTakesItsLiveSubtreeAndLeavesEarlierTrashAlone) {
  std::string top = folder("Top");
  std::string sub = folder("Sub", top);
  std::string nested = folder("Nested", sub);
  std::string in_top = note("A", top);
  std::string in_nested = note("B", nested);
  std::string alone = note("C", top);
  // Three separate trashings, innermost first. The pauses give each its own deleted_at, which the
  // order of the listing depends on.
  app.ok("trash_note", {{"id", alone}});
  tick();
  app.ok("trash_folder", {{"id", nested}});
  tick();
  app.ok("trash_folder", {{"id", top}});

  // Trashing Top marks only what was still live: Sub and note A. Nested and B keep the mark of the
  // earlier trashing, and C stays without one.
  EXPECT_EQ(folder_marks(top).deleted_via, top);
  EXPECT_EQ(folder_marks(sub).deleted_via, top);
  EXPECT_EQ(folder_marks(nested).deleted_via, nested);
  EXPECT_EQ(note_marks(in_top).deleted_via, top);
  EXPECT_EQ(note_marks(in_nested).deleted_via, nested);
  EXPECT_FALSE(note_marks(alone).deleted_via);
  // Everything taken in one trashing shares a single timestamp.
  EXPECT_EQ(note_marks(in_top).deleted_at, folder_marks(sub).deleted_at);

  Json listing = app.ok("list_trash");
  EXPECT_EQ(ids(listing["notes"]), std::vector<std::string>{alone});
  // Newest first, and only the folders that were trashed directly: Sub is in the trash as well but
  // is represented by Top.
  EXPECT_EQ(ids(listing["folders"]), (std::vector<std::string>{top, nested}));
  // Only A counts for Top: B belongs to Nested, and C is listed as a note of its own.
  EXPECT_EQ(listing["folders"][0]["note_count"], 1);
  EXPECT_EQ(listing["folders"][0]["location"], "All Notes");
  // The path is built through parents that are themselves in the trash.
  EXPECT_EQ(listing["folders"][1]["location"], "Top / Sub");
  EXPECT_EQ(read_file(dir() / ".trash" / "A.md"), "A text");
  EXPECT_EQ(read_file(dir() / ".trash" / "B.md"), "B text");

  // Restoring clears only the rows marked with Top's id, so Nested and C stay in the trash
  // although their parents are live again.
  app.ok("restore_folder", {{"id", top}});
  EXPECT_FALSE(folder_marks(sub).deleted_at);
  EXPECT_TRUE(folder_marks(nested).deleted_at);
  EXPECT_TRUE(note_marks(alone).deleted_at);
  EXPECT_EQ(read_file(dir() / "Top" / "A.md"), "A text");
  EXPECT_EQ(ids(app.ok("list_trash")["folders"]), std::vector<std::string>{nested});

  app.ok("trash_folder", {{"id", top}});
  app.ok("restore_folder", {{"id", nested}});  // its parent is in the trash
  EXPECT_EQ(folder_marks(nested).parent, std::nullopt);
  EXPECT_EQ(read_file(dir() / "Nested" / "B.md"), "B text");
}

TEST_F(Trash, PurgingAFolderKeepsWhatWasTrashedOnItsOwnReachable) {
  std::string top = folder("Top");
  std::string sub = folder("Sub", top);
  std::string nested = folder("Nested", sub);
  std::string nested_child = folder("Deep", nested);
  std::string in_top = note("A", top);
  std::string in_deep = note("B", nested_child);
  std::string alone = note("C", sub);
  app.ok("trash_note", {{"id", alone}});
  tick();
  app.ok("trash_folder", {{"id", nested}});
  tick();
  app.ok("trash_folder", {{"id", top}});
  // A live folder filed into the trashed tree later.
  std::string live = folder("Live", sub);
  std::string in_live = note("D", live);

  // Deletes Top, Sub and A, the rows marked with Top's id. Nested, C and Live all hang below Sub,
  // so each must be detached from it before it disappears.
  app.ok("purge_folder", {{"id", top}});
  EXPECT_THROW(note_marks(in_top), AppError);
  EXPECT_THROW(folder_marks(sub), AppError);
  EXPECT_FALSE(fs::exists(dir() / ".trash" / "A.md"));

  // The earlier trash root survives at the top level, with its subtree and
  // notes, listed and restorable.
  EXPECT_EQ(folder_marks(nested).parent, std::nullopt);
  // Only the root of the surviving tree is moved to the top; below it the parents stay as they
  // were.
  EXPECT_EQ(folder_marks(nested_child).parent, nested);
  Json listing = app.ok("list_trash");
  EXPECT_EQ(ids(listing["folders"]), std::vector<std::string>{nested});
  EXPECT_EQ(listing["folders"][0]["note_count"], 1);
  EXPECT_EQ(listing["folders"][0]["location"], "All Notes");
  EXPECT_EQ(ids(listing["notes"]), std::vector<std::string>{alone});
  EXPECT_EQ(listing["notes"][0]["location"], "All Notes");
  EXPECT_FALSE(folder_marks(live).deleted_at);
  EXPECT_EQ(folder_marks(live).parent, std::nullopt);
  EXPECT_FALSE(note_marks(in_live).deleted_at);

  app.ok("restore_folder", {{"id", nested}});
  EXPECT_FALSE(note_marks(in_deep).deleted_at);
  EXPECT_EQ(read_file(dir() / "Nested" / "Deep" / "B.md"), "B text");
}

TEST_F(Trash, PurgesDeleteRowsFilesAndRecordings) {
  std::string work = folder("Work");
  std::string a = note("A", work);
  std::string b = note("B");
  std::string live = note("Live");
  fs::path wav = app.home().root() / "take.wav";
  write_file(wav, "RIFF");
  // The recording belongs to the note that reaches the trash through its folder, so this also
  // covers files of notes that were never trashed by name.
  app.db().lock()->execute(
      "INSERT INTO recordings (id, note_id, path, created_at) VALUES ('r1', ?1, ?2, 0)", a,
      wav.string());

  EXPECT_EQ(app.ok("empty_trash"), nullptr);  // nothing to delete
  EXPECT_EQ(count("notes"), 3);
  app.ok("trash_folder", {{"id", work}});
  app.ok("trash_note", {{"id", b}});
  app.ok("empty_trash");
  EXPECT_EQ(count("notes"), 1);
  EXPECT_EQ(count("folders"), 0);
  EXPECT_EQ(count("recordings"), 0);
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_FALSE(fs::exists(dir() / ".trash" / "A.md"));
  EXPECT_FALSE(fs::exists(dir() / ".trash" / "B.md"));

  // A purge needs no trashing first: a live note is deleted directly.
  app.ok("purge_note", {{"id", live}});
  EXPECT_EQ(count("notes"), 0);
  EXPECT_FALSE(fs::exists(dir() / "Live.md"));
  // An unknown id is no error, so repeating a purge does no harm.
  EXPECT_EQ(app.ok("purge_note", {{"id", "ghost"}}), nullptr);
  EXPECT_EQ(app.ok("purge_folder", {{"id", "ghost"}}), nullptr);
}

TEST_F(Trash, EmptyTrashKeepsALiveFolderFiledUnderATrashedOne) {
  std::string old = folder("Old");
  app.ok("trash_folder", {{"id", old}});
  // Filing a live folder under a trashed one is accepted. Emptying the trash deletes Old, so Kept
  // moves to the top while its note stays inside it.
  std::string live = folder("Kept", old);
  std::string id = note("K", live);
  app.ok("empty_trash");
  EXPECT_EQ(folder_marks(live).parent, std::nullopt);
  EXPECT_EQ(note_marks(id).parent, live);
}

TEST_F(Trash, LocationsAreCappedAtSixtyFourNames) {
  Json parent = nullptr;
  // Builds a chain f0 to f69, each folder inside the one before.
  for (int i = 0; i < 70; ++i) parent = folder("f" + std::to_string(i), parent);
  std::string id = note("Deep", parent);
  app.ok("trash_note", {{"id", id}});
  std::string location = app.ok("list_trash")["notes"][0]["location"];
  // The names nearest the note are kept: from f69 back, 64 names reach f6 (69 - 63), and f0 to f5
  // are dropped.
  EXPECT_TRUE(location.starts_with("f6 / f7 / ")) << location;
  EXPECT_TRUE(location.ends_with(" / f69")) << location;

  app.db().lock()->execute("UPDATE notes SET folder_id = NULL WHERE id = ?1", id);
  EXPECT_EQ(app.ok("list_trash")["notes"][0]["location"], "All Notes");
}

}  // namespace
}  // namespace vantiro::notes
