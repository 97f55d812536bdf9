// A notes folder full of files the app has never seen: they become notes a
// batch at a time, a pass stops between batches when asked, files that
// change or are given up while a batch is under way wait for the next pass,
// and directory links do not show notes twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/notes.hpp"
#include "lib/hash.hpp"
#include "reconcile/reconcile.hpp"
#include "support/command_harness.hpp"
#include "support/file_identities.hpp"
#include "support/log_capture.hpp"
#include "vault/file_stamps.hpp"
#include "vault/mirror.hpp"

namespace vantiro::reconcile {
namespace {

namespace fs = std::filesystem;
using test::files_below;
using test::read_file;
using test::write_file;
using Files = std::vector<std::string>;

class Folder : public test::CommandHarness {
 public:
  PassResult pass(const PassOptions& options = {}) {
    return reconcile_pass(db(), notes_dir(), options);
  }
  // mirror path → content of every live note.
  std::map<std::string, std::string> notes() {
    std::map<std::string, std::string> found;
    db().lock()->query(
        "SELECT mirror_path, content FROM notes WHERE deleted_at IS NULL",
        [&](const db::Row& row) { found[row.optional_text(0).value_or("")] = row.text(1); });
    return found;
  }
  // Every file below the notes folder with its bytes.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> found;
    for (const auto& name : files_below(notes_dir())) found[name] = read_file(notes_dir() / name);
    return found;
  }
  // "chain/of/folders" of each live note, by its mirror path.
  std::string folder_chain(const std::string& mirror_path) {
    return db().lock()->query_one<std::string>(
        "WITH RECURSIVE chain(id, parent_id, path) AS (\n"
        "  SELECT f.id, f.parent_id, f.name FROM folders f\n"
        "    JOIN notes n ON n.folder_id = f.id WHERE n.mirror_path = ?1\n"
        "  UNION ALL SELECT f.id, f.parent_id, f.name || '/' || chain.path\n"
        "    FROM folders f JOIN chain ON f.id = chain.parent_id)\n"
        "SELECT path FROM chain WHERE parent_id IS NULL",
        [](const db::Row& row) { return row.text(0); }, mirror_path);
  }
};

// `count` files in nested folders, in several scripts.
void write_pages(const fs::path& dir, int count) {
  const char* const folders[] = {"", "Работа", "Работа/计划", "Travel/été", "Travel"};
  for (int i = 0; i < count; ++i) {
    std::string folder = folders[i % 5];
    std::string name = "page " + std::to_string(i) + (i % 3 == 0 ? " 東京" : " мир") + ".md";
    write_file(dir / folder / name, "# page " + std::to_string(i) + "\n\nsee [[page 1]]\n");
  }
}

TEST(Import, EveryNewFileBecomesOneNoteWithItsPathAndFolders) {
  Folder folder;
  constexpr int kPages = 700;  // several batches
  write_pages(folder.notes_dir(), kPages);
  auto before = test::file_identities(folder.notes_dir());

  PassResult result = folder.pass();
  EXPECT_EQ(result.stats.created, static_cast<uint64_t>(kPages));
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(folder.notes(), folder.files());
  EXPECT_EQ(folder.folder_chain("Работа/计划/page 2 мир.md"), "Работа/计划");
  EXPECT_EQ(folder.folder_chain("Travel/été/page 3 東京.md"), "Travel/été");
  // One folder row per directory, however many batches filed notes into it.
  EXPECT_EQ(folder.db().lock()->query_one<int64_t>("SELECT count(*) FROM folders",
                                                   [](const db::Row& row) { return row.int64(0); }),
            4);

  // The stamps were kept with the notes: the next pass and the start-up
  // re-mirror neither import nor rewrite anything.
  EXPECT_EQ(folder.pass().stats.reported(), 0u);
  startup_sync_job(folder.app());
  EXPECT_EQ(test::file_identities(folder.notes_dir()), before);
  EXPECT_EQ(folder.notes().size(), static_cast<size_t>(kPages));
}

TEST(Import, AStopRequestEndsThePassBetweenBatchesAndTheNextPassGoesOn) {
  Folder folder;
  constexpr int kPages = 700;
  write_pages(folder.notes_dir(), kPages);
  int batches = 0;
  PassOptions options;
  options.before_new_notes_locked = [&] { ++batches; };
  options.stop_requested = [&] { return batches >= 2; };

  PassResult stopped = folder.pass(options);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(batches, 2);
  EXPECT_GT(stopped.stats.created, 0u);
  EXPECT_LT(stopped.stats.created, static_cast<uint64_t>(kPages));
  EXPECT_EQ(folder.notes().size(), stopped.stats.created);

  PassResult rest = folder.pass();
  EXPECT_EQ(stopped.stats.created + rest.stats.created, static_cast<uint64_t>(kPages));
  EXPECT_EQ(folder.notes(), folder.files());
}

TEST(Import, TheAppShuttingDownStopsARunAndSkipsTheStartUpRemirror) {
  Folder folder;
  write_pages(folder.notes_dir(), 20);
  folder.app().begin_shutdown();
  startup_sync_job(folder.app());
  EXPECT_TRUE(folder.notes().empty());
  EXPECT_EQ(files_below(folder.notes_dir()).size(), 20u);
}

// A new file read for its note, then changed, removed or given up by the
// mirror before the note is made (a note of the app moving away from that
// path, back and away again does all of these): the pass leaves it, and the
// next one takes what is there then.
TEST(Import, AFileChangedBetweenItsReadAndTheLockWaitsForTheNextPass) {
  struct RaceCase {
    const char* name;
    std::function<void(Folder&, const fs::path& file)> race;
    std::map<std::string, std::string> after_next_pass;
  };
  const RaceCase cases[] = {
      {"removed", [](Folder&, const fs::path& file) { fs::remove(file); }, {}},
      {"replaced by a rename",
       [](Folder&, const fs::path& file) {
         write_file(file.string() + ".new", "second version");
         fs::rename(file.string() + ".new", file);
       },
       {{"Stray.md", "second version"}}},
      {"written in place",
       [](Folder&, const fs::path& file) { write_file(file, "longer second version"); },
       {{"Stray.md", "longer second version"}}},
      {"given up by the mirror: the old file of a note that moved",
       [](Folder& f, const fs::path&) {
         std::string id = f.create_note("Moved", "first version");
         f.db().lock()->execute(
             "INSERT INTO mirror_removals (notes_dir, path, note_id, mirror_hash)\n"
             "  VALUES (?1, 'Stray.md', ?2, ?3)",
             vault::notes_folder_key(f.notes_dir()), id, sha256_hex("first version"));
       },
       // The next pass first finishes the removal.
       {{"Moved.md", "first version"}}},
  };
  for (const auto& race : cases) {
    SCOPED_TRACE(race.name);
    Folder folder;
    fs::path file = folder.notes_dir() / "Stray.md";
    write_file(file, "first version");
    PassOptions options;
    options.before_new_notes_locked = [&] { race.race(folder, file); };
    EXPECT_EQ(folder.pass(options).stats.created, 0u);
    folder.pass();
    EXPECT_EQ(folder.notes(), race.after_next_pass);
    EXPECT_EQ(folder.notes(), folder.files());
  }
}

TEST(Import, ADirectoryLinkInsideTheFolderIsPassedOverAndOneLeadingOutIsFollowed) {
  Folder folder;
  const fs::path dir = folder.notes_dir();
  write_file(dir / "pages" / "Alpha.md", "alpha");
  write_file(dir / "pages" / "deep" / "Beta.md", "beta");
  // Links sorting before and after the real name, whatever the listing order.
  fs::create_directory_symlink("pages", dir / "alias");
  fs::create_directory_symlink(dir / "pages", dir / "zz-alias");
  fs::create_directory_symlink("../pages", dir / "pages" / "deep" / "back");
  fs::path outside = folder.home().root() / "elsewhere";
  write_file(outside / "Gamma.md", "gamma");
  fs::create_directory_symlink(outside, dir / "linked");

  EXPECT_EQ(folder.pass().stats.created, 3u);
  EXPECT_EQ(folder.notes(), (std::map<std::string, std::string>{{"linked/Gamma.md", "gamma"},
                                                                {"pages/Alpha.md", "alpha"},
                                                                {"pages/deep/Beta.md", "beta"}}));
  EXPECT_EQ(folder.folder_chain("pages/deep/Beta.md"), "pages/deep");
  // Nothing shows up under a link's name later either, nor is anything
  // trashed for it.
  PassResult again = folder.pass();
  EXPECT_EQ(again.stats.reported(), 0u);
  EXPECT_EQ(folder.notes().size(), 3u);
}

TEST(Import, AFileThatIsNotUtf8IsLoggedOncePerRun) {
  Folder folder;
  std::string id = folder.create_note("Mirrored", "clean");
  write_file(folder.notes_dir() / "Mirrored.md", "caf\xE9");
  write_file(folder.notes_dir() / "New.md", "na\xEFve");
  write_file(folder.notes_dir() / std::string("Bad\xFFname.md"), "text");
  test::LogCapture log;
  for (int pass = 0; pass < 3; ++pass) folder.pass();
  EXPECT_EQ(log.matching("Mirrored.md: stream did not contain valid UTF-8").size(), 1u);
  EXPECT_EQ(log.matching("New.md: stream did not contain valid UTF-8").size(), 1u);
  EXPECT_EQ(log.matching("the name is not valid UTF-8").size(), 1u);
  EXPECT_EQ(folder.notes(), (std::map<std::string, std::string>{{"Mirrored.md", "clean"}}));
  (void)id;
}

TEST(Import, RemovalsWrittenDownForAnEarlierNotesFolderAreForgotten) {
  Folder folder;
  folder.create_note("Plan", "v1");
  folder.db().lock()->execute(
      "INSERT INTO mirror_removals (notes_dir, path, note_id, mirror_hash)\n"
      "  VALUES ('/an/earlier/folder', 'Old.md', 'n1', NULL)");
  folder.pass();
  EXPECT_EQ(folder.db().lock()->query_one<int64_t>("SELECT count(*) FROM mirror_removals",
                                                   [](const db::Row& row) { return row.int64(0); }),
            0);
}

}  // namespace
}  // namespace vantiro::reconcile
