// The Markdown mirror: names, moves, the trash, outside edits and changes of
// the notes folder, through the commands that cause them.
#include "vault/mirror.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "db/notes.hpp"
#include "lib/hash.hpp"
#include "support/command_harness.hpp"
#include "support/file_identities.hpp"
#include "vault/file_stamps.hpp"

namespace vantiro::vault {
namespace {

namespace fs = std::filesystem;
using test::CommandHarness;
using test::files_below;
using test::read_file;
using test::write_file;
using Files = std::vector<std::string>;

// "{stem} (conflict YYYY-MM-DD HHMMSS).md"
bool is_conflict_copy_of(const std::string& name, const std::string& stem) {
  // A name that passes both tests is long enough for the subtraction below. The prefix ends in a
  // blank and the suffix has none, so the two cannot overlap in a short name.
  std::string prefix = stem + " (conflict ", suffix = ").md";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A "d" stands for any digit and every other character for itself. Comparing the lengths first
  // keeps the loop inside the stamp and rejects a stamp with anything added to it.
  const std::string shape = "dddd-dd-dd dddddd";
  if (stamp.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
    if (shape[i] == 'd' ? !digit : stamp[i] != shape[i]) return false;
  }
  return true;
}

// Notes are created and saved through the commands, so their files appear as a side effect.
// Folders and recorded paths are handled directly in the database, which lets a test choose folder
// ids and look at a row without causing another mirror write.
class Mirror : public ::testing::Test {
 protected:
  std::string create(const Json& title, const std::string& content = "") {
    return app.create_note(title, content);
  }
  void save(const std::string& id, const std::string& title, const std::string& content) {
    app.update_note(id, title, content);
  }
  std::optional<std::string> mirror_path(const std::string& id) {
    // The lock is a temporary that ends with this statement, so the database is free again before
    // the test's next command.
    return get_mirror_path(*app.db().lock(), id);
  }
  void add_folder(const std::string& id, const std::string& name,
                  const std::optional<std::string>& parent) {
    // A missing parent is stored as NULL and makes a top-level folder. Nothing is created on disk
    // here; the directory appears once a note is mirrored into it.
    app.db().lock()->execute(
        "INSERT INTO folders (id, name, parent_id, created_at) VALUES (?1, ?2, ?3, 0)", id, name,
        parent);
  }
  fs::path dir() const { return app.notes_dir(); }
  CommandHarness app;
};

TEST_F(Mirror, FileHoldsExactlyTheContentUnderTheCleanedTitle) {
  // Carriage returns, a byte order mark in the middle and a missing final newline are all things a
  // text-mode write or a tidy-up could change. The file must hold the same bytes as the note.
  std::string content = "# Plan\r\n\xEF\xBB\xBFno trailing newline";
  std::string id = create("Plan", content);
  EXPECT_EQ(files_below(dir()), Files{"Plan.md"});
  EXPECT_EQ(read_file(dir() / "Plan.md"), content);
  EXPECT_EQ(mirror_path(id), "Plan.md");

  // The row must record the hash of exactly these bytes, since a file that no longer matches its
  // recorded hash is taken for an outside edit.
  std::string stored_hash = app.db().lock()->query_one<std::string>(
      "SELECT mirror_hash FROM notes WHERE id = ?1", [](const db::Row& r) { return r.text(0); },
      id);
  EXPECT_EQ(stored_hash, sha256_hex(content));
}

TEST_F(Mirror, TitlesGiveSafeNamesInsideTheNotesFolder) {
  struct Case {
    Json title;
    std::string file;
  };
  // All these notes share one folder, so each case needs its own resulting name; two alike would
  // add a number to the second. In the last case the 200-byte limit applies to the name before
  // ".md" is added.
  const Case cases[] = {
      {"a/b", "a_b.md"},         {"../x", "_._x.md"},
      {"CON", "CON.md"},         {"", "Untitled.md"},
      {".plan", "_plan.md"},     {"line\nbreak", "line_break.md"},
      {"Q: why?", "Q_ why_.md"}, {std::string(300, 'z'), std::string(200, 'z') + ".md"},
  };
  for (const auto& c : cases) {
    std::string id = create(c.title, "body");
    EXPECT_EQ(mirror_path(id), c.file) << c.title.dump();
    EXPECT_EQ(read_file(dir() / c.file), "body") << c.title.dump();
  }
  // The titles with slashes must not create subfolders: "a/b" and "../x" end as plain files at the
  // top.
  for (const auto& file : files_below(dir())) EXPECT_EQ(file.find('/'), std::string::npos) << file;
}

TEST_F(Mirror, CollisionsAreNumberedAndFreedNamesAreTakenBack) {
  std::string first = create("Plan", "one");
  std::string second = create("Plan", "two");
  std::string third = create("Plan", "three");
  // The numbered names sort before "Plan.md" because a blank comes before a full stop.
  EXPECT_EQ(files_below(dir()), (Files{"Plan (2).md", "Plan (3).md", "Plan.md"}));
  EXPECT_EQ(read_file(dir() / "Plan (2).md"), "two");

  // Renaming the first note frees "Plan.md". The second takes it back at its next save although
  // its own title did not change. The third is not saved again, so it keeps "Plan (3).md" and the
  // gap at 2 remains.
  save(first, "Other", "one");
  save(second, "Plan", "two");
  EXPECT_EQ(mirror_path(second), "Plan.md");
  EXPECT_EQ(files_below(dir()), (Files{"Other.md", "Plan (3).md", "Plan.md"}));
  EXPECT_EQ(read_file(dir() / "Plan.md"), "two");
  EXPECT_EQ(read_file(dir() / "Other.md"), "one");
  (void)third;
}

TEST_F(Mirror, StrangersFileIsLeftAlone) {
  // No note's row names this file, so its name counts as taken and the new note gets the next
  // number.
  write_file(dir() / "Plan.md", "not a note");
  std::string id = create("Plan", "mine");
  EXPECT_EQ(mirror_path(id), "Plan (2).md");
  EXPECT_EQ(read_file(dir() / "Plan.md"), "not a note");
}

TEST_F(Mirror, AllNumberedNamesTakenFallsBackToTheIdTag) {
  write_file(dir() / "Untitled.md", "");
  // Together with the plain name this fills 999 names, up to "Untitled (999).md". The note created
  // below has a null title, which gives the same "Untitled" base, so the first eight characters of
  // its id have to make the name unique.
  for (int n = 2; n <= 999; ++n)
    write_file(dir() / ("Untitled (" + std::to_string(n) + ").md"), "");
  std::string id = create(nullptr, "fresh");
  EXPECT_EQ(mirror_path(id), "Untitled (" + id.substr(0, 8) + ").md");
  EXPECT_EQ(read_file(dir() / *mirror_path(id)), "fresh");
}

TEST_F(Mirror, FolderChainTrashAndMissingFolders) {
  add_folder("f1", "Work", std::nullopt);
  add_folder("f2", "Pro/jects", "f1");
  add_folder("f3", ".trash", std::nullopt);
  std::string id = create("Plan", "x");
  app.ok("move_note_to_folder", {{"id", id}, {"folderId", "f2"}});
  EXPECT_EQ(files_below(dir()), Files{"Work/Pro_jects/Plan.md"});

  app.ok("move_note_to_folder", {{"id", id}, {"folderId", "f3"}});
  EXPECT_EQ(files_below(dir()), Files{"_trash/Plan.md"});  // never merges with the trash

  // Marking the note by SQL moves no file, so mirror_note has to be called by hand. The trashed
  // note goes directly into ".trash", without the folder it was in.
  app.db().lock()->execute("UPDATE notes SET deleted_at = 1 WHERE id = ?1", id);
  mirror_note(app.app(), id);
  EXPECT_EQ(files_below(dir()), Files{".trash/Plan.md"});

  app.db().lock()->execute("UPDATE notes SET deleted_at = NULL, folder_id = NULL WHERE id = ?1",
                           id);
  // With foreign keys enforced, SQLite would reject a folder id that has no row. Switching them
  // off lets the note point at a folder that does not exist, and such a note is mirrored at the
  // top level.
  app.db().lock()->execute("PRAGMA foreign_keys = OFF");
  app.db().lock()->execute("UPDATE notes SET folder_id = 'gone' WHERE id = ?1", id);
  mirror_note(app.app(), id);
  EXPECT_EQ(files_below(dir()), Files{"Plan.md"});
}

TEST_F(Mirror, DeepChainKeepsTheInnermost64Folders) {
  // Empty for the first round, so d0 is a top-level folder and each later one lies inside the one
  // before it.
  std::optional<std::string> parent;
  for (int i = 0; i < 70; ++i) {
    std::string id = "f" + std::to_string(i);
    add_folder(id, "d" + std::to_string(i), parent);
    parent = id;
  }
  std::string note = create("Deep");
  app.ok("move_note_to_folder", {{"id", note}, {"folderId", "f69"}});
  std::string path = *mirror_path(note);
  // The chain has 70 folders, d0 to d69. Keeping the innermost 64 drops the outer six, so the path
  // starts at d6.
  EXPECT_TRUE(path.starts_with("d6/d7/")) << path;
  EXPECT_TRUE(path.ends_with("/d69/Deep.md")) << path;
}

TEST_F(Mirror, RenameMovesTheFileAndLeavesNoOldCopy) {
  std::string id = create("Old", "text");
  save(id, "New", "text 2");
  EXPECT_EQ(files_below(dir()), Files{"New.md"});
  EXPECT_EQ(read_file(dir() / "New.md"), "text 2");
}

TEST_F(Mirror, OutsideEditIsKeptAsAConflictCopyBeforeOverwrite) {
  std::string id = create("Plan", "from the app");
  write_file(dir() / "Plan.md", "edited outside");
  save(id, "Plan", "saved later");
  EXPECT_EQ(read_file(dir() / "Plan.md"), "saved later");
  Files files = files_below(dir());
  // Must stop the test when it fails, because the entries are indexed below. The conflict copy
  // comes first, since "Plan (" sorts before "Plan.".
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(is_conflict_copy_of(files[0], "Plan")) << files[0];
  EXPECT_EQ(read_file(dir() / files[0]), "edited outside");

  // An unchanged file, or one that already holds the new text, is no conflict.
  save(id, "Plan", "again");
  // The file differs from what the app last wrote, but it already equals the text about to be
  // saved. Nothing would be lost by the write, so the count stays at two.
  write_file(dir() / "Plan.md", "same text");
  save(id, "Plan", "same text");
  EXPECT_EQ(files_below(dir()).size(), 2u);
}

TEST_F(Mirror, OutsideEditIsKeptWhenTheFileMovesAway) {
  std::string id = create("Plan", "from the app");
  write_file(dir() / "Plan.md", "edited outside");
  // The content is the same as before and only the title changes, so the outside edit is met while
  // the old file is being removed. The copy is named after the old file, not after the new title.
  save(id, "Renamed", "from the app");
  Files files = files_below(dir());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(is_conflict_copy_of(files[0], "Plan")) << files[0];
  EXPECT_EQ(read_file(dir() / files[0]), "edited outside");
  EXPECT_EQ(files[1], "Renamed.md");
}

// The stamp in the name only goes down to seconds, so calls this close together will usually ask
// for the same name. The first and third paths are not compared directly, but if the third had
// replaced the first, reading the first back would show "third".
TEST_F(Mirror, ConflictCopiesInTheSameSecondDoNotOverwriteEachOther) {
  write_file(dir() / "Plan.md", "x");
  fs::path first = keep_conflict_copy(dir() / "Plan.md", "first");
  fs::path second = keep_conflict_copy(dir() / "Plan.md", "second");
  fs::path third = keep_conflict_copy(dir() / "Plan.md", "third");
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(read_file(first), "first");
  EXPECT_EQ(read_file(second), "second");
  EXPECT_EQ(read_file(third), "third");
}

TEST_F(Mirror, FailedMoveKeepsTheOldFileAndItsRow) {
  std::string id = create("Plan", "keep me");
  add_folder("f1", "Work", std::nullopt);
  // A plain file now has the name of the directory the note should move into, so the directory
  // cannot be created. The command still succeeds, and the old file and the path in the row must
  // go on agreeing with each other.
  write_file(dir() / "Work", "a file where the folder should go");
  app.ok("move_note_to_folder", {{"id", id}, {"folderId", "f1"}});  // the mirror only logs
  EXPECT_EQ(read_file(dir() / "Plan.md"), "keep me");
  EXPECT_EQ(mirror_path(id), "Plan.md");
}

TEST_F(Mirror, FailedWriteKeepsTheRowAndLeavesNoTemporaryFile) {
  std::string id = create("Plan", "v1");
  fs::remove(dir() / "Plan.md");
  // A directory that is not empty cannot be replaced by a file, so the write fails at the recorded
  // path itself.
  fs::create_directories(dir() / "Plan.md" / "inside");  // the recorded path is now a folder
  try {
    // Called directly because the error has to reach the test; the command would only log it.
    write_mirror(*app.db().lock(), dir(), id);
    ADD_FAILURE() << "wrote over a folder";
  } catch (const AppError& error) {
    // Only the start of the message is compared, as the rest is the reason for the failure and can
    // differ between systems.
    EXPECT_TRUE(error.display().starts_with("cannot write " + (dir() / "Plan.md").string() + ": "))
        << error.display();
  }
  EXPECT_EQ(mirror_path(id), "Plan.md");
  // Directories are not listed, so an empty list means that no temporary file was left beside the
  // blocked path.
  EXPECT_EQ(files_below(dir()), Files{});
}

// What a crash between a note's move and the removal of its old file left:
// the old file goes, an outside edit of it kept as a conflict copy; a path a
// note names again, and what is written down for another notes folder, stay.
TEST_F(Mirror, RemovalsLeftByACrashAreFinished) {
  std::string moved = create("Moved", "moved");
  std::string edited = create("Edited", "edited");
  std::string taken = create("Taken", "taken");
  write_file(dir() / "Old" / "Moved.md", "moved");
  write_file(dir() / "Edited old.md", "typed outside");
  auto conn = app.db().lock();
  // Writes down one unfinished removal: the notes folder it belongs to, the old path, the note and
  // the hash of what the mirror had written there. The hash is what later tells an untouched old
  // file from an edited one.
  auto note_removal = [&](const fs::path& folder, const std::string& path, const std::string& id,
                          const std::string& content) {
    conn->execute("INSERT INTO mirror_removals VALUES (?1, ?2, ?3, ?4)", notes_folder_key(folder),
                  path, id, sha256_hex(content));
  };
  // Four different outcomes follow. The first file matches its hash and is deleted. The second
  // does not match, so its text is kept as a copy. The third path is the current file of a note
  // and stays. The fourth belongs to another notes folder and is not handled in this run.
  note_removal(dir(), "Old/Moved.md", moved, "moved");
  note_removal(dir(), "Edited old.md", edited, "edited");
  note_removal(dir(), "Taken.md", taken, "taken");
  note_removal(app.home().root() / "Elsewhere", "Moved.md", moved, "moved");

  finish_mirror_removals(*conn, dir());
  Files files = files_below(dir());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_TRUE(is_conflict_copy_of(files[0], "Edited old")) << files[0];
  EXPECT_EQ(read_file(dir() / files[0]), "typed outside");
  EXPECT_EQ(Files(files.begin() + 1, files.end()), (Files{"Edited.md", "Moved.md", "Taken.md"}));
  // The directory goes together with the last file in it.
  EXPECT_FALSE(fs::exists(dir() / "Old"));
  auto left = conn->query_one<std::string>("SELECT group_concat(path) FROM mirror_removals",
                                           [](const db::Row& r) { return r.text(0); });
  // A single path without a comma means one row is left, the one for the other folder. The row for
  // "Taken.md" is gone although its file was kept.
  EXPECT_EQ(left, "Moved.md");
}

TEST_F(Mirror, MirrorAllWritesEveryNoteEvenPastAFailure) {
  add_folder("f1", "Blocked", std::nullopt);
  std::string blocked, fine;
  {
    // Inserting through the database layer writes rows but no files, so both notes are still
    // unmirrored. The block ends the lock before the next one is taken.
    auto conn = app.db().lock();
    blocked = db::insert_note(*conn, "A", "a", std::string("f1")).id;
    fine = db::insert_note(*conn, "B", "b", std::nullopt).id;
  }
  write_file(dir() / "Blocked", "a file where the folder should go");
  // The error is reported only after all notes were tried: "B.md" exists although "A" could not be
  // written. The failed note gets no recorded path, so its row does not name a file that is not
  // there.
  EXPECT_THROW(mirror_all_notes(*app.db().lock(), dir()), AppError);
  EXPECT_EQ(read_file(dir() / "B.md"), "b");
  EXPECT_EQ(mirror_path(blocked), std::nullopt);
}

TEST_F(Mirror, FullRemirrorLeavesUnchangedFilesUntouchedAndRepairsTheRest) {
  std::string work = app.ok("create_folder", {{"name", "Work"}})["id"];
  create("Plan", "first");
  create("Plan", "second");
  app.create_note("Report", "in a folder", work);
  std::string gone = create("Gone", "bye");
  app.ok("trash_note", {{"id", gone}});
  create("Stale", "new text");
  create("Lost", "kept in the database");
  // Six files: two Plans, the Report in its folder, the trashed note, Stale and Lost. Comparing
  // identities rather than contents also notices a file that was rewritten with the same text.
  auto before = test::file_identities(dir());
  ASSERT_EQ(before.size(), 6u);

  // What a crash or an outside program may leave: a stale file, a missing
  // one, and a row that never learnt its file's hash.
  write_file(dir() / "Stale.md", "old text");
  fs::remove(dir() / "Lost.md");
  app.db().lock()->execute("UPDATE notes SET mirror_hash = NULL WHERE title = 'Report'");
  // These two are meant to be written again, so only the other four have to keep their identity.
  before.erase("Stale.md");
  before.erase("Lost.md");

  // The first run makes the repairs and the second must find nothing left to do. A second conflict
  // copy would show in the file count below.
  for (int run = 0; run < 2; ++run) {
    remirror_all(app.app());
    auto after = test::file_identities(dir());
    for (const auto& [file, identity] : before) EXPECT_EQ(after.at(file), identity) << file;
    EXPECT_EQ(read_file(dir() / "Stale.md"), "new text");
    EXPECT_EQ(read_file(dir() / "Lost.md"), "kept in the database");
  }
  EXPECT_EQ(files_below(dir()).size(), 7u);  // the six, and the stale text's conflict copy
  std::string report_hash = app.db().lock()->query_one<std::string>(
      "SELECT mirror_hash FROM notes WHERE title = 'Report'",
      [](const db::Row& r) { return r.text(0); });
  // The missing hash is filled in from a file that already matched, without writing that file
  // again.
  EXPECT_EQ(report_hash, sha256_hex("in a folder"));
}

// More notes than one batch of new files, none of them written yet.
void add_unmirrored_notes(db::Connection& conn, int count) {
  // One transaction covers all the inserts, so SQLite does not commit once for every row.
  db::Transaction tx(conn);
  for (int i = 0; i < count; ++i) {
    db::insert_note(conn, "Note " + std::to_string(i), "text " + std::to_string(i), std::nullopt);
  }
  tx.commit();
}

// A note counts as mirrored once its row has a hash, so rows that were only inserted are left out.
int64_t mirrored_notes(db::Connection& conn) {
  return conn.query_one<int64_t>("SELECT count(*) FROM notes WHERE mirror_hash IS NOT NULL",
                                 [](const db::Row& r) { return r.int64(0); });
}

TEST_F(Mirror, AStopRequestEndsAFullRemirrorBetweenBatchesKeepingWhatWasWritten) {
  constexpr int kNotes = 2500;
  add_unmirrored_notes(*app.db().lock(), kNotes);

  MirrorOptions options;
  // Answers no until some note has been recorded, so the first batch gets through and the stop
  // takes effect after it. That makes the stopping point depend on progress and not on time.
  options.stop_requested = [&] { return mirrored_notes(*app.db().lock()) > 0; };
  remirror_all(app.app(), options);
  int64_t written = mirrored_notes(*app.db().lock());
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kNotes);
  // Only whole files that their notes name: no temporary file is left.
  EXPECT_EQ(files_below(dir()).size(), static_cast<size_t>(written));

  // Without a stop request the pass takes up the remaining notes. The final count equals the
  // number of notes, so those already written were not given a second file.
  remirror_all(app.app());
  EXPECT_EQ(mirrored_notes(*app.db().lock()), kNotes);
  EXPECT_EQ(files_below(dir()).size(), static_cast<size_t>(kNotes));
}

TEST_F(Mirror, TheAppShuttingDownEndsAFullRemirrorBeforeItWrites) {
  add_unmirrored_notes(*app.db().lock(), 10);
  // No stop option is passed this time; the app's own shutdown state has to end the pass, and
  // before the first batch rather than after it.
  app.app().begin_shutdown();
  remirror_all(app.app());
  EXPECT_EQ(mirrored_notes(*app.db().lock()), 0);
  EXPECT_TRUE(files_below(dir()).empty());
}

TEST_F(Mirror, PruningRemovesEmptyFoldersButNeverTheRootTrashOrLinkedFolders) {
  // Three nested empty folders: "a" only becomes empty once "b" is gone, and "b" once "c" is, so
  // pruning has to work from the inside out.
  fs::create_directories(dir() / "a/b/c");
  fs::create_directories(dir() / ".trash");
  fs::create_directories(dir() / "kept");
  write_file(dir() / "kept/file.md", "x");
  fs::path outside = app.home().root() / "outside/empty";
  fs::create_directories(outside);
  fs::create_directory_symlink(app.home().root() / "outside", dir() / "link");
  // A link back to the notes folder itself. Pruning that followed links would go round in it, and
  // through the other link it would reach an empty folder outside.
  fs::create_directory_symlink(dir(), dir() / "loop");

  EXPECT_FALSE(prune_empty_dirs(dir(), true));
  EXPECT_FALSE(fs::exists(dir() / "a"));
  EXPECT_TRUE(fs::exists(dir() / ".trash"));
  EXPECT_TRUE(fs::exists(dir() / "kept/file.md"));
  EXPECT_TRUE(fs::exists(outside));
}

class NotesFolderChange : public Mirror {};

TEST_F(NotesFolderChange, RefusesBlankAndRelativeFolders) {
  EXPECT_EQ(app.rejection("set_notes_dir", {{"dir", "  "}}),
            "cannot use folder: no folder was given");
  EXPECT_EQ(app.rejection("set_notes_dir", {{"dir", "notes"}}),
            "cannot use folder notes: not an absolute path");
  // A plain file stands where a parent directory is needed, so the path is absolute but the folder
  // cannot be created.
  write_file(app.home().root() / "file", "");
  std::string blocked = (app.home().root() / "file" / "sub").string();
  EXPECT_TRUE(app.rejection("set_notes_dir", {{"dir", blocked}})
                  .starts_with("cannot use folder " + blocked + ": "));
  // None of the three refusals may change the setting.
  EXPECT_EQ(app.ok("get_notes_dir"), dir().string());
}

TEST_F(NotesFolderChange, MirrorsEveryNoteWithoutTouchingStrangersFiles) {
  std::string plan = create("Plan", "mine");
  std::string same = create("Same", "identical");
  std::string trashed = create("Gone", "bye");
  // Only the row changes, so the old folder still has "Gone.md" at its top level, while the new
  // folder is filled from the rows and puts the note into ".trash".
  app.db().lock()->execute("UPDATE notes SET deleted_at = 1 WHERE id = ?1", trashed);
  fs::path other = app.home().root() / "elsewhere";
  write_file(other / "Plan.md", "a stranger's plan");
  write_file(other / "Same.md", "identical");

  // Blanks around the path are trimmed. The answer is the number of notes mirrored, and the
  // trashed one is included.
  EXPECT_EQ(app.ok("set_notes_dir", {{"dir", "  " + other.string() + " "}}), 3);
  EXPECT_EQ(app.ok("get_notes_dir"), other.string());
  EXPECT_EQ(read_file(other / "Plan.md"), "a stranger's plan");
  EXPECT_EQ(read_file(other / "Plan (2).md"), "mine");
  EXPECT_EQ(mirror_path(same), "Same.md");  // byte-identical, so taken over
  EXPECT_EQ(read_file(other / ".trash/Gone.md"), "bye");
  EXPECT_EQ(files_below(dir()), (Files{"Gone.md", "Plan.md", "Same.md"}));  // the old folder stays

  // Setting the same folder again changes nothing.
  EXPECT_EQ(app.ok("set_notes_dir", {{"dir", other.string()}}), 3);
  EXPECT_EQ(files_below(other), (Files{".trash/Gone.md", "Plan (2).md", "Plan.md", "Same.md"}));
  (void)plan;
}

// More notes than one batch of new files, some sharing a title across the
// batches: every name is given once, in order, and every file is whole and
// recorded.
TEST_F(NotesFolderChange, BulkMirrorGivesEachNoteItsOwnWholeFile) {
  constexpr int kNotes = 1100;
  {
    auto conn = app.db().lock();
    db::Transaction tx(*conn);
    for (int i = 0; i < kNotes; ++i) {
      // Every twentieth note is titled "Same": 0, 20 and so on up to 1080, which makes 55 notes.
      // The others have titles of their own and cannot collide.
      db::insert_note(*conn, i % 20 == 0 ? "Same" : "Other " + std::to_string(i),
                      "text " + std::to_string(i), std::nullopt);
    }
    tx.commit();
  }
  fs::path other = app.home().root() / "bulk";
  EXPECT_EQ(app.ok("set_notes_dir", {{"dir", other.string()}}), kNotes);

  Files files = files_below(other);
  EXPECT_EQ(files.size(), static_cast<size_t>(kNotes));
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.find(".tmp-") != f.npos; }),
            0);
  auto has = [&](const std::string& f) {
    return std::find(files.begin(), files.end(), f) != files.end();
  };
  // The first of the 55 takes the plain name and the others the numbers 2 to 55. A number skipped
  // between batches would push the last one to 56.
  EXPECT_TRUE(has("Same.md"));
  EXPECT_TRUE(has("Same (55).md"));
  EXPECT_FALSE(has("Same (56).md"));
  size_t checked = 0;
  app.db().lock()->query("SELECT content, mirror_path, mirror_hash FROM notes",
                         [&](const db::Row& row) {
                           // A failed ASSERT only leaves the lambda, and the query may go on to
                           // the next row. The row is then not counted, so the total at the end
                           // falls short as well.
                           ASSERT_FALSE(row.is_null(1));
                           EXPECT_EQ(read_file(other / row.text(1)), row.text(0));
                           EXPECT_EQ(row.optional_text(2), sha256_hex(row.text(0)));
                           ++checked;
                         });
  // Also guards against a query that returned no rows, in which case none of the checks above
  // would have run.
  EXPECT_EQ(checked, static_cast<size_t>(kNotes));
}

}  // namespace
}  // namespace vantiro::vault
