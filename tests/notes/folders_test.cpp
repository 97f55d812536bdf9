// Folders through their commands: order, positions, moves and the mirror.
#include <gtest/gtest.h>

#include "support/command_harness.hpp"

namespace vantiro::notes {
namespace {

namespace fs = std::filesystem;
using test::CommandHarness;

class Folders : public ::testing::Test {
 protected:
  std::string folder(const std::string& name, const Json& parent = nullptr) {
    return app.ok("create_folder", {{"name", name}, {"parentId", parent}})["id"];
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& f : app.ok("list_folders")) out.push_back(f["name"]);
    return out;
  }
  // Read from the table, because `list_folders` leaves out trashed rows.
  int64_t position(const std::string& id) {
    return app.db().lock()->query_one<int64_t>(
        "SELECT position FROM folders WHERE id = ?1", [](const db::Row& r) { return r.int64(0); },
        id);
  }
  CommandHarness app;
};

TEST_F(Folders, CreateAnswersTheRecordAndPositionsRiseOverAllRows) {
  EXPECT_EQ(app.ok("list_folders"), Json::array());
  Json first = app.ok("create_folder", {{"name", "  spaced  "}});
  // Names are stored as given, without trimming; the empty name below is accepted as well.
  EXPECT_EQ(first["name"], "  spaced  ");
  EXPECT_EQ(first["parent_id"], nullptr);
  EXPECT_EQ(first["position"], 0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "parent_id", "position", "created_at"}));

  std::string child = folder("", first["id"]);
  // The first child of its parent still gets 1, not 0: positions count over the whole table, not
  // per parent.
  EXPECT_EQ(position(child), 1);
  // A trashed row keeps its place in the count, so the highest position is 7 and the next folder
  // gets 8.
  app.db().lock()->execute("UPDATE folders SET position = 7, deleted_at = 1 WHERE id = ?1", child);
  EXPECT_EQ(app.ok("create_folder", {{"name", "next"}})["position"], 8);
  EXPECT_EQ(app.rejection("create_folder", {{"name", "x"}, {"parentId", "nope"}}),
            "folder not found");
  // "  spaced  " and "next"; the child is marked as deleted.
  EXPECT_EQ(app.ok("list_folders").size(), 2u);
}

TEST_F(Folders, ListOrdersByNameIgnoringAsciiCaseThenPositionAndSkipsTrashed) {
  std::string beta = folder("beta");
  std::string upper = folder("Alpha");
  std::string lower = folder("alpha");
  // Gives alpha 0, beta 1 and Alpha 2. The two alphas tie when case is ignored, so position puts
  // "alpha" first, where a plain byte order would start with "Alpha".
  app.ok("reorder_folders", {{"ids", {lower, beta, upper}}});
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Alpha", "beta"}));
  // An id given twice keeps its last index: Alpha is set to 0, then to 2.
  app.ok("reorder_folders", {{"ids", {upper, beta, upper}}});
  EXPECT_EQ(position(upper), 2);
  EXPECT_EQ(position(beta), 1);
  // Unknown ids are passed over without an error.
  EXPECT_EQ(app.ok("reorder_folders", {{"ids", {"unknown"}}}), nullptr);
  app.ok("trash_folder", {{"id", beta}});
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Alpha"}));
}

TEST_F(Folders, MovesRefuseCyclesAndUnknownFolders) {
  std::string top = folder("Top");
  std::string mid = folder("Mid", top);
  std::string leaf = folder("Leaf", mid);
  const std::string cycle = "cannot move a folder into itself or its subfolders";
  EXPECT_EQ(app.rejection("move_folder", {{"id", top}, {"parentId", leaf}}), cycle);
  EXPECT_EQ(app.rejection("move_folder", {{"id", top}, {"parentId", top}}), cycle);
  EXPECT_EQ(app.rejection("move_folder", {{"id", "ghost"}, {"parentId", nullptr}}),
            "folder ghost not found");
  EXPECT_EQ(app.rejection("move_folder", {{"id", leaf}, {"parentId", "ghost"}}),
            "folder not found");
  // With both ids unknown the answer is the parent's message, not "folder ghost not found", so the
  // parent is checked first.
  EXPECT_EQ(app.rejection("move_folder", {{"id", "ghost"}, {"parentId", "nowhere"}}),
            "folder not found");
  // The refused moves must have left Leaf under Mid.
  for (const auto& row : app.ok("list_folders")) {
    if (row["id"] == leaf) {
      EXPECT_EQ(row["parent_id"], mid);
    }
  }
  // A trashed parent is still a folder.
  std::string trashed = folder("Trashed");
  app.ok("trash_folder", {{"id", trashed}});
  EXPECT_EQ(app.ok("move_folder", {{"id", leaf}, {"parentId", trashed}}), nullptr);
  // Puts Leaf back under Mid, which the loop built below depends on.
  app.ok("move_folder", {{"id", leaf}, {"parentId", mid}});
  // Unlike a move, renaming an unknown folder succeeds and does nothing.
  EXPECT_EQ(app.ok("rename_folder", {{"id", "ghost"}, {"name", "x"}}), nullptr);

  // A damaged tree with a cycle of parent links does not hang the walk.
  app.db().lock()->execute("UPDATE folders SET parent_id = ?2 WHERE id = ?1", top, leaf);
  // Top now hangs under Leaf, so going up from Mid gives Top, Leaf, Mid again and never a root.
  // Other is not part of that loop, yet the move is refused with the cycle message.
  EXPECT_EQ(app.rejection("move_folder", {{"id", folder("Other")}, {"parentId", mid}}), cycle);
}

TEST_F(Folders, TheMirrorFollowsRenamesAndMoves) {
  std::string work = folder("Work");
  std::string ideas = folder("Ideas: new", work);
  std::string note =
      app.ok("create_note", {{"title", "Plan"}, {"content", "text"}, {"folderId", ideas}})["id"];
  fs::path dir = app.notes_dir();
  // The colon becomes "_" in the folder's name on disk; the nesting follows the parent links.
  EXPECT_EQ(test::read_file(dir / "Work" / "Ideas_ new" / "Plan.md"), "text");

  // Renaming the outer folder carries the nested folder and its note along, and the old directory
  // must go.
  app.ok("rename_folder", {{"id", work}, {"name", "Job"}});
  EXPECT_EQ(test::read_file(dir / "Job" / "Ideas_ new" / "Plan.md"), "text");
  EXPECT_FALSE(fs::exists(dir / "Work"));

  app.ok("move_folder", {{"id", ideas}, {"parentId", nullptr}});
  EXPECT_EQ(test::read_file(dir / "Ideas_ new" / "Plan.md"), "text");
  EXPECT_FALSE(fs::exists(dir / "Job" / "Ideas_ new"));

  // `work` is still the same id, though its directory is now "Job".
  app.ok("move_note_to_folder", {{"id", note}, {"folderId", work}});
  EXPECT_EQ(test::read_file(dir / "Job" / "Plan.md"), "text");
  app.ok("move_note_to_folder", {{"id", note}, {"folderId", nullptr}});
  EXPECT_EQ(test::read_file(dir / "Plan.md"), "text");
  // Here the unknown folder is caught by the table's foreign key, so the database's own text comes
  // back instead of "folder not found".
  EXPECT_EQ(app.rejection("move_note_to_folder", {{"id", note}, {"folderId", "ghost"}}),
            "database error: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace vantiro::notes
