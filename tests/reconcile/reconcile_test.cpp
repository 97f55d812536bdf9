// Reconciliation against what real editors do to the notes folder: each
// scenario edits the files, runs a pass and checks the database, the files
// and the events. No scenario may lose a byte of any version of a note.
#include "reconcile/reconcile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "db/notes.hpp"
#include "lib/hash.hpp"
#include "support/command_harness.hpp"
#include "vault/mirror.hpp"

namespace vantiro::reconcile {
namespace {

namespace fs = std::filesystem;
using test::files_below;
using test::read_file;
using test::write_file;
using Files = std::vector<std::string>;

void set_mtime(const fs::path& file, int64_t unix_seconds) {
  struct timeval times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// A fresh home with its notes folder, and the events the app broadcast.
class Store : public test::CommandHarness {
 public:
  Store() {
    app().set_event_sink([this](const Json& message) {
      std::lock_guard lock(mutex_);
      events_.push_back(message);
    });
  }
  std::string create(const std::string& title, const std::string& content,
                     const Json& folder = nullptr) {
    return create_note(title, content, folder);
  }
  PassResult pass(const PassOptions& options = {}) {
    return reconcile_pass(db(), notes_dir(), options);
  }
  // "title: content" of the live or the trashed notes, sorted.
  Files notes(bool trashed = false) {
    Files notes;
    db().lock()->query(trashed ? "SELECT title, content FROM notes WHERE deleted_at IS NOT NULL"
                               : "SELECT title, content FROM notes WHERE deleted_at IS NULL",
                       [&](const db::Row& r) { notes.push_back(r.text(0) + ": " + r.text(1)); });
    std::sort(notes.begin(), notes.end());
    return notes;
  }
  std::string id_of(const std::string& title) {
    return db().lock()->query_one<std::string>(
        "SELECT id FROM notes WHERE title = ?1", [](const db::Row& r) { return r.text(0); }, title);
  }
  std::vector<Json> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Every note's content and every file in the notes folder, for "nothing
  // lost" checks.
  std::string everything() {
    std::string all;
    for (const auto& n : notes(false)) all += n + "\n";
    for (const auto& n : notes(true)) all += n + "\n";
    for (const auto& f : files_below(notes_dir())) all += read_file(notes_dir() / f) + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> events_;
};

struct Counts {
  uint64_t imported, created, trashed, conflicts;
  bool operator==(const Counts&) const = default;
};

Counts counts_of(const ReconcileStats& s) {
  return {s.imported, s.created, s.trashed, s.conflicts};
}

struct EditorScenario {
  std::string name;
  std::function<void(const fs::path& dir)> edit;
  Counts counts;
  Files live;     // "title: content" of the live notes afterwards
  Files trashed;  // and of the trashed notes
  Files files;    // every file in the notes folder afterwards
};

// Each starts from a note "Plan" holding "v1" in Plan.md and "Keep" in
// Work/Keep.md.
TEST(Reconcile, EditorScenarios) {
  const EditorScenario scenarios[] = {
      {"write in place",
       [](const fs::path& d) { write_file(d / "Plan.md", "v2"); },
       {1, 0, 0, 0},
       {"Keep: keep", "Plan: v2"},
       {},
       {"Plan.md", "Work/Keep.md"}},
      {"save to a temporary file and rename it over",
       [](const fs::path& d) {
         write_file(d / ".Plan.md.swp", "v2");
         fs::rename(d / ".Plan.md.swp", d / "Plan.md");
       },
       {1, 0, 0, 0},
       {"Keep: keep", "Plan: v2"},
       {},
       {"Plan.md", "Work/Keep.md"}},
      {"line ends changed and a byte-order mark added",
       [](const fs::path& d) { write_file(d / "Plan.md", "\xEF\xBB\xBFv1\r\n"); },
       {1, 0, 0, 0},
       {"Keep: keep", "Plan: \xEF\xBB\xBFv1\r\n"},
       {},
       {"Plan.md", "Work/Keep.md"}},
      {"rename the file",
       [](const fs::path& d) { fs::rename(d / "Plan.md", d / "Other.md"); },
       {0, 1, 1, 0},
       {"Keep: keep", "Other: v1"},
       {"Plan: v1"},
       {".trash/Plan.md", "Other.md", "Work/Keep.md"}},
      {"rename in letter case only",
       [](const fs::path& d) { fs::rename(d / "Plan.md", d / "plan.md"); },
       {0, 1, 1, 0},
       {"Keep: keep", "plan: v1"},
       {"Plan: v1"},
       {".trash/Plan.md", "Work/Keep.md", "plan.md"}},
      {"move into another folder",
       [](const fs::path& d) {
         fs::create_directories(d / "Work" / "Ideas");
         fs::rename(d / "Plan.md", d / "Work" / "Ideas" / "Plan.md");
       },
       {0, 1, 1, 0},
       {"Keep: keep", "Plan: v1"},
       {"Plan: v1"},
       {".trash/Plan.md", "Work/Ideas/Plan.md", "Work/Keep.md"}},
      {"delete the file",
       [](const fs::path& d) { fs::remove(d / "Plan.md"); },
       {0, 0, 1, 0},
       {"Keep: keep"},
       {"Plan: v1"},
       {".trash/Plan.md", "Work/Keep.md"}},
      {"create new files; others are not Markdown or hidden",
       [](const fs::path& d) {
         write_file(d / "Fresh.MD", "fresh");
         write_file(d / "Work" / "Sub" / "Deep.md", "deep");
         write_file(d / "notes.markdown", "ignored");
         write_file(d / ".hidden.md", "ignored");
         fs::create_directories(d / "dir.md");
       },
       {0, 2, 0, 0},
       {"Deep: deep", "Fresh: fresh", "Keep: keep", "Plan: v1"},
       {},
       {".hidden.md", "Fresh.MD", "Plan.md", "Work/Keep.md", "Work/Sub/Deep.md", "notes.markdown"}},
      {"a new file that is not UTF-8 beside an edit",
       [](const fs::path& d) {
         write_file(d / "Bad.md", "\xFF\xFE broken");
         write_file(d / "Plan.md", "v2");
       },
       {1, 0, 0, 0},
       {"Keep: keep", "Plan: v2"},
       {},
       {"Bad.md", "Plan.md", "Work/Keep.md"}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    Store store;
    std::string work = store.ok("create_folder", {{"name", "Work"}})["id"];
    std::string plan = store.create("Plan", "v1");
    store.create("Keep", "keep", work);
    scenario.edit(store.notes_dir());

    PassResult result = store.pass();
    EXPECT_EQ(counts_of(result.stats), scenario.counts);
    EXPECT_EQ(store.notes(false), scenario.live);
    EXPECT_EQ(store.notes(true), scenario.trashed);
    EXPECT_EQ(files_below(store.notes_dir()), scenario.files);

    // A second pass finds nothing left to do.
    EXPECT_EQ(counts_of(store.pass().stats), (Counts{0, 0, 0, 0}));
  }
}

TEST(Reconcile, RunsReportTheCountAndEachNoteChangedFromItsFile) {
  Store store;
  std::string plan = store.create("Plan", "v1");
  store.create("Gone", "x");
  // Outside edits here change the size: one in place, of the same size and
  // within one tick of the file clock, is not seen (the files are compared by
  // size, time and inode first).
  write_file(store.notes_dir() / "Plan.md", "v2 edited");
  fs::remove(store.notes_dir() / "Gone.md");
  write_file(store.notes_dir() / "New.md", "new");
  store.take_events();

  EXPECT_EQ(run_reconcile(store.app(), true), RunOutcome::Succeeded);
  auto events = store.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            Json({{"event", "note:changed-externally"}, {"payload", {{"noteId", plan}}}}));
  EXPECT_EQ(events[1], Json({{"event", "external-notes-changed"}, {"payload", 3}}));

  // Unforced runs wait 15 s after the last one; forced runs do not.
  write_file(store.notes_dir() / "Plan.md", "v3 edited again");
  EXPECT_EQ(run_reconcile(store.app(), false), RunOutcome::Skipped);
  EXPECT_EQ(store.notes(), (Files{"New: new", "Plan: v2 edited"}));
  EXPECT_EQ(run_reconcile(store.app(), true), RunOutcome::Succeeded);
  EXPECT_EQ(store.notes(), (Files{"New: new", "Plan: v3 edited again"}));

  // A pass that only stores hashes or rewrites files reports nothing.
  store.take_events();
  store.db().lock()->execute("UPDATE notes SET mirror_hash = NULL");
  EXPECT_EQ(run_reconcile(store.app(), true), RunOutcome::Succeeded);
  EXPECT_TRUE(store.take_events().empty());
}

// Both sides changed between two passes: the later one stays in place and the
// other is kept as a conflict copy; two conflicts in one second keep both.
TEST(Reconcile, ConflictsKeepBothVersions) {
  Store store;
  std::string id = store.create("Plan", "v1");
  fs::path file = store.notes_dir() / "Plan.md";
  auto edit_both = [&](const std::string& in_app, const std::string& outside, int64_t mtime) {
    db::update_note_row(*store.db().lock(), id, "Plan", in_app);  // not yet mirrored
    write_file(file, outside);
    set_mtime(file, mtime);
  };

  edit_both("app 1", "editor 1", 4'000'000'000);  // the file is newer
  EXPECT_EQ(store.pass().stats.conflicts, 1u);
  EXPECT_EQ(store.notes(), Files{"Plan: editor 1"});
  EXPECT_EQ(read_file(file), "editor 1");

  edit_both("app 2", "editor 2", 1'000'000'000);  // the app is newer
  PassResult second = store.pass();
  EXPECT_EQ(second.stats.conflicts, 1u);
  EXPECT_EQ(second.stats.created, 1u);  // the first conflict copy, as a note of its own
  EXPECT_EQ(read_file(file), "app 2");
  EXPECT_EQ(store.pass().stats.created, 1u);  // the second copy

  Files contents;
  for (const auto& n : store.notes()) contents.push_back(n.substr(n.find(':') + 2));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (Files{"app 1", "app 2", "editor 2"}));
  Files all = files_below(store.notes_dir());
  ASSERT_EQ(all.size(), 3u) << ::testing::PrintToString(all);
  EXPECT_TRUE(all[0].starts_with("Plan (conflict ")) << all[0];
  EXPECT_TRUE(all[1].starts_with("Plan (conflict ")) << all[1];
}

// The page saves typing that started before an outside edit was taken in:
// the typed text wins, and the outside version stays as a conflict copy,
// which the next pass makes a note of its own. Saves made from the current
// version keep no copy.
TEST(Reconcile, ASaveMadeFromAnOlderVersionKeepsTheImportedOneAsAConflictCopy) {
  Store store;
  std::string id = store.create("Plan", "v1");
  fs::path file = store.notes_dir() / "Plan.md";
  write_file(file, "edited outside");
  EXPECT_EQ(store.pass().stats.imported, 1u);

  auto save = [&](const std::string& content, const std::string& base) {
    return store.ok("update_note",
                    {{"id", id}, {"title", "Plan"}, {"content", content}, {"baseHash", base}});
  };
  Json typed = save("v1 and typed words", sha256_hex("v1"));
  ASSERT_TRUE(typed["conflict_copy"].is_string()) << typed.dump();
  std::string copy = typed["conflict_copy"];
  EXPECT_TRUE(copy.starts_with("Plan (conflict ")) << copy;
  EXPECT_EQ(read_file(store.notes_dir() / copy), "edited outside");
  EXPECT_EQ(read_file(file), "v1 and typed words");
  EXPECT_EQ(store.notes(), Files{"Plan: v1 and typed words"});

  struct Case {
    const char* what;
    std::string content;
    std::string base;
  };
  for (const Case& c : {
           Case{"from the version saved last", "v1 and more typed words",
                sha256_hex("v1 and typed words")},
           Case{"the same text again, from an older version", "v1 and more typed words",
                sha256_hex("v1")},
       }) {
    EXPECT_EQ(save(c.content, c.base)["conflict_copy"], nullptr) << c.what;
  }
  EXPECT_EQ(store.update_note(id, "Plan", "without a base")["conflict_copy"], nullptr);

  EXPECT_EQ(store.pass().stats.created, 1u);
  Files expected{"Plan: without a base", copy.substr(0, copy.size() - 3) + ": edited outside"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(store.notes(), expected);
}

TEST(Reconcile, TwoConflictCopiesInOneSecondKeepBoth) {
  Store store;
  std::string id = store.create("Plan", "v1");
  fs::path file = store.notes_dir() / "Plan.md";
  for (const char* round : {"1", "2"}) {
    db::update_note_row(*store.db().lock(), id, "Plan", std::string("app ") + round);
    write_file(file, std::string("editor ") + round);
    set_mtime(file, 4'000'000'000);
    EXPECT_EQ(store.pass().stats.conflicts, 1u);
  }
  std::string everything = store.everything();
  // "editor 1" was imported and then replaced by the edit "app 2" in the app.
  for (const char* version : {"app 1", "app 2", "editor 2"}) {
    EXPECT_NE(everything.find(version), std::string::npos) << version;
  }
}

TEST(Reconcile, AFileThatIsNotUtf8IsSkippedAndDoesNotStopThePass) {
  Store store;
  std::string bad = store.create("Bad", "clean");
  std::string good = store.create("Good", "g1");
  write_file(store.notes_dir() / "Bad.md", "caf\xE9");
  write_file(store.notes_dir() / "Good.md", "g2");

  PassResult result = store.pass();
  EXPECT_EQ(result.stats.imported, 1u);
  EXPECT_EQ(store.notes(), (Files{"Bad: clean", "Good: g2"}));
  EXPECT_EQ(read_file(store.notes_dir() / "Bad.md"), "caf\xE9");

  // The start-up sync then rewrites nothing over it without keeping it.
  startup_sync_job(store.app());
  std::string everything = store.everything();
  EXPECT_NE(everything.find("caf\xE9"), std::string::npos);
}

TEST(Reconcile, AnEditorMidwayThroughASaveDoesNotTrashTheNote) {
  Store store;
  store.create("Plan", "v1");
  fs::path file = store.notes_dir() / "Plan.md";
  fs::rename(file, store.notes_dir() / "Plan.md~");
  std::thread editor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(store.notes_dir() / "Plan.md.new", "v2");
    fs::rename(store.notes_dir() / "Plan.md.new", file);
  });
  PassResult result = store.pass();
  editor.join();
  EXPECT_EQ(result.stats.trashed, 0u);
  EXPECT_EQ(store.notes(true), Files{});
  EXPECT_EQ(store.notes(), Files{"Plan: v2"});
}

TEST(Reconcile, AFileTheWalkCannotSeeIsNotTakenForDeleted) {
  Store store;
  std::string id = store.create("Plan", "v1");
  fs::create_directories(store.notes_dir() / ".old");
  fs::rename(store.notes_dir() / "Plan.md", store.notes_dir() / ".old" / "Plan.md");
  store.db().lock()->execute("UPDATE notes SET mirror_path = '.old/Plan.md' WHERE id = ?1", id);
  write_file(store.notes_dir() / ".old" / "Plan.md", "v2");

  PassResult result = store.pass();
  EXPECT_EQ(result.stats.trashed, 0u);
  EXPECT_EQ(store.notes(), Files{"Plan: v2"});
}

TEST(Reconcile, LinkLoopsEndTheWalkAndPruningStaysInsideTheNotesFolder) {
  Store store;
  store.create("Plan", "v1");
  fs::path outside = store.home().root() / "outside" / "empty";
  fs::create_directories(outside);
  fs::create_directory_symlink(".", store.notes_dir() / "loop");
  fs::create_directories(store.notes_dir() / "a");
  fs::create_directory_symlink("..", store.notes_dir() / "a" / "up");
  fs::create_directory_symlink(outside.parent_path(), store.notes_dir() / "out");
  write_file(store.notes_dir() / "a" / "Inner.md", "inner");

  PassResult result = store.pass();
  EXPECT_EQ(result.stats.created, 1u);
  EXPECT_EQ(store.notes(), (Files{"Inner: inner", "Plan: v1"}));

  vault::remirror_all(store.app());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(store.notes_dir() / "loop"));
  EXPECT_EQ(read_file(store.notes_dir() / "a" / "Inner.md"), "inner");
}

// Temporary files of our atomic writes that an earlier run left go, with
// the folders that held nothing else; the ones this run may be writing, and
// everything merely named alike, stay.
TEST(Reconcile, TemporaryFilesOfAnEarlierRunAreRemoved) {
  Store store;
  store.create("Plan", "v1");
  const fs::path dir = store.notes_dir();
  const int64_t an_hour_ago = ::time(nullptr) - 3600;
  auto stale = [&](const std::string& relative) {
    write_file(dir / relative, "half written");
    set_mtime(dir / relative, an_hour_ago);
  };
  stale("Plan.md.tmp-0123456789ab");
  stale("Gone/Deeper/Old.md.tmp-a1b2c3d4e5f6");  // a renamed-away folder held only this
  stale(".trash/Trashed.md.tmp-ffffffffffff");
  stale(".trash/sub/Deeper.md.tmp-ffffffffff00");
  stale("attachments/n1/image.png.tmp-00000000000a");
  write_file(dir / "Fresh.md.tmp-abcdefabcdef", "being written by this run");
  for (const char* alike :
       {"Plan.md.tmp-0123456789AB", "Plan.md.tmp-0123456789a", "Plan.md.tmp-0123456789abc",
        "Plan.tmp", "Plan.md.tmp-0123456789ab.bak", "Other/notes.tmp-xyzxyzxyzxyz"}) {
    stale(alike);
  }
  fs::create_directories(dir / "Folder.tmp-0123456789ab");
  set_mtime(dir / "Folder.tmp-0123456789ab", an_hour_ago);

  store.pass();
  EXPECT_EQ(files_below(dir),
            (Files{"Fresh.md.tmp-abcdefabcdef", "Other/notes.tmp-xyzxyzxyzxyz", "Plan.md",
                   "Plan.md.tmp-0123456789AB", "Plan.md.tmp-0123456789a",
                   "Plan.md.tmp-0123456789ab.bak", "Plan.md.tmp-0123456789abc", "Plan.tmp"}));
  EXPECT_FALSE(fs::exists(dir / "Gone"));
  EXPECT_TRUE(fs::is_directory(dir / ".trash"));
  EXPECT_FALSE(fs::exists(dir / ".trash" / "sub"));
  EXPECT_FALSE(fs::exists(dir / "attachments"));
  EXPECT_TRUE(fs::is_directory(dir / "Folder.tmp-0123456789ab"));
  EXPECT_EQ(store.notes(), Files{"Plan: v1"});
}

TEST(Reconcile, StartUpSkipsTheRemirrorAfterAFailedPass) {
  Store store;
  std::string id = store.create("Plan", "v1");
  store.db().lock()->execute(
      "CREATE TRIGGER refuse BEFORE UPDATE OF content ON notes BEGIN SELECT RAISE(ABORT, 'disk "
      "full'); END");
  write_file(store.notes_dir() / "Plan.md", "typed outside");

  startup_sync_job(store.app());
  // The import failed; the file must still hold the only copy of the edit,
  // untouched and not turned into a conflict copy by a re-mirror.
  EXPECT_EQ(files_below(store.notes_dir()), Files{"Plan.md"});
  EXPECT_EQ(read_file(store.notes_dir() / "Plan.md"), "typed outside");
  (void)id;
}

// Edits made while a pass runs, after it compared the files and before it
// applies what it found. Whatever the order, every text typed survives: in
// the note, in its file or in a conflict copy.
TEST(Reconcile, EditsRacingThePassAreNeverLost) {
  struct RaceCase {
    std::string name;
    std::function<void(Store&)> before_pass;
    std::function<void(Store&)> during_pass;
    // What the racing pass itself did, decided from the note and the file as
    // they were when it applied its changes.
    uint64_t imported_by_racing_pass;
    Files live_after_racing_pass;
    Files live_after_next_pass;
    std::vector<std::string> kept;
  };
  const RaceCase cases[] = {
      {"outside edit of a file found unchanged",
       [](Store&) {},
       [](Store& s) { write_file(s.notes_dir() / "Plan.md", "typed outside during the pass"); },
       0,
       {"Plan: v1"},
       {"Plan: typed outside during the pass"},
       {"typed outside during the pass"}},
      {"second outside edit of a file found changed",
       [](Store& s) { write_file(s.notes_dir() / "Plan.md", "first outside"); },
       [](Store& s) { write_file(s.notes_dir() / "Plan.md", "second outside"); },
       1,
       {"Plan: second outside"},
       {"Plan: second outside"},
       {"second outside"}},
      {"page save of a note whose file was found changed",
       [](Store& s) { write_file(s.notes_dir() / "Plan.md", "typed outside"); },
       [](Store& s) { s.update_note(s.id_of("Plan"), "Plan", "typed in the app"); },
       0,
       {"Plan: typed in the app"},
       {"Plan: typed in the app"},
       {"typed outside", "typed in the app"}},
      {"page trashes a note whose file was found changed",
       [](Store& s) { write_file(s.notes_dir() / "Plan.md", "typed outside"); },
       [](Store& s) {
         s.ok("trash_note", {{"id", s.id_of("Plan")}});
       },
       0,
       {},
       {},
       {"typed outside", "v1"}},
  };
  for (const auto& race : cases) {
    SCOPED_TRACE(race.name);
    Store store;
    store.create("Plan", "v1");
    race.before_pass(store);
    PassOptions options;
    options.before_apply = [&] { race.during_pass(store); };
    PassResult racing = store.pass(options);
    EXPECT_EQ(racing.stats.imported, race.imported_by_racing_pass);
    EXPECT_EQ(store.notes(), race.live_after_racing_pass);
    store.pass();
    Files live;
    for (const auto& note : store.notes()) {
      if (note.find("(conflict ") == std::string::npos) live.push_back(note);
    }
    EXPECT_EQ(live, race.live_after_next_pass);
    std::string everything = store.everything();
    for (const auto& text : race.kept) EXPECT_NE(everything.find(text), std::string::npos) << text;
  }
}

// The start-up run and a stream of outside edits and page saves at the same
// time, on a folder large enough for the run to take a while.
TEST(Reconcile, StartUpRunLosesNoEditMadeWhileItRuns) {
  Store store;
  constexpr int kNotes = 300;
  std::vector<std::string> ids;
  for (int i = 0; i < kNotes; ++i) ids.push_back(store.create("N" + std::to_string(i), "v1"));
  std::thread startup([&] { startup_sync_job(store.app()); });
  for (int i = 0; i < kNotes; i += 10) {
    write_file(store.notes_dir() / ("N" + std::to_string(i) + ".md"),
               "outside " + std::to_string(i));
    store.update_note(ids[i + 5], "N" + std::to_string(i + 5), "app " + std::to_string(i + 5));
  }
  startup.join();
  reconcile_pass(store.db(), store.notes_dir());
  std::string everything = store.everything();
  for (int i = 0; i < kNotes; i += 10) {
    EXPECT_NE(everything.find("outside " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(everything.find("app " + std::to_string(i + 5) + "\n"), std::string::npos) << i;
  }
}

// A pass that remembers what it saw reads again only files whose size, time
// stamp (ns) or inode changed, and files of notes changed in the app.
TEST(Reconcile, RememberedPassesLookOnlyAtWhatChanged) {
  Store store;
  std::string plan = store.create("Plan", "v1");
  store.create("Keep", "keep");
  EXPECT_EQ(store.pass().stats.reported(), 0u);

  // Same size, same inode, time stamp put back to the nanosecond: taken for
  // unchanged, by design.
  fs::path file = store.notes_dir() / "Keep.md";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  write_file(file, "KEEP");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(store.pass().stats.reported(), 0u);
  EXPECT_EQ(store.notes(), (Files{"Keep: keep", "Plan: v1"}));

  // Any real change is seen: a new time stamp, or a note changed in the app
  // whose file was not written.
  write_file(file, "KEPT");
  store.db().lock()->execute(
      "UPDATE notes SET content = 'v2', updated_at = updated_at + 1 WHERE id = ?1", plan);
  PassResult result = store.pass();
  EXPECT_EQ(result.stats.imported, 1u);
  EXPECT_EQ(result.stats.remirrored, 1u);
  EXPECT_EQ(store.notes(), (Files{"Keep: KEPT", "Plan: v2"}));
  EXPECT_EQ(read_file(store.notes_dir() / "Plan.md"), "v2");
}

TEST(Reconcile, NoNotesFolderChangesNothing) {
  Store store;
  store.create("Plan", "v1");
  fs::rename(store.notes_dir(), store.home().root() / "moved");
  store.take_events();
  EXPECT_EQ(run_reconcile(store.app(), true), RunOutcome::Succeeded);
  EXPECT_EQ(store.notes(), Files{"Plan: v1"});
  EXPECT_TRUE(store.take_events().empty());
}

TEST(Reconcile, FocusAndReconcileNowStartRunsOnTheBlockingPool) {
  Store store;
  store.create("Plan", "v1");
  shell::WindowConfig main;
  main.label = "main";
  store.app().windows().create(main);
  store.app().windows().on_focus_change(
      "main", [&](bool focused) { on_main_window_event(store.app(), focused); });
  // Each edit changes the size, so it shows however soon it follows the last
  // write.
  write_file(store.notes_dir() / "Plan.md", "v2 edited");
  store.app().windows().report_focus("main", true);
  store.app().blocking().submit([] {}).get();
  EXPECT_EQ(store.notes(), Files{"Plan: v2 edited"});

  write_file(store.notes_dir() / "Plan.md", "v3 edited again");
  EXPECT_EQ(store.ok("reconcile_now"), nullptr);
  store.app().blocking().submit([] {}).get();
  EXPECT_EQ(store.notes(), Files{"Plan: v3 edited again"});
}

}  // namespace
}  // namespace vantiro::reconcile
