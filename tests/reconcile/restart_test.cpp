// Starts over a notes folder that did not change since the last run: what a
// run learnt of each file is kept in the database, so the next start opens
// only files (or files of notes) that changed, and rewrites none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "db/notes.hpp"
#include "db/settings.hpp"
#include "reconcile/reconcile.hpp"
#include "support/command_harness.hpp"
#include "support/file_identities.hpp"
#include "vault/mirror.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::reconcile {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using Names = std::set<std::string>;

// The Markdown files opened in one directory, as the kernel reports them
// (reading a file needs opening it, whoever the user is).
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Those opened since the last call.
  Names opened() {
    Names opened;
    alignas(inotify_event) char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        std::string name = event->len > 0 ? event->name : "";
        if (!(event->mask & IN_ISDIR) && name.ends_with(".md")) opened.insert(name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opened;
  }

 private:
  int fd_;
};

// A new start of the application on the same data folder: of the earlier run
// only the database and the files remain.
std::shared_ptr<shell::App> restart(const test::TempHome& home) {
  auto app = shell::App::create(shell::App::Threads{1, 1});
  app->manage(std::make_shared<db::Db>(db::open_note_database(home.data_dir())));
  return app;
}

std::string content_of(db::Db& db, const std::string& title) {
  return db.lock()->query_one<std::string>(
      "SELECT content FROM notes WHERE title = ?1 AND deleted_at IS NULL",
      [](const db::Row& row) { return row.text(0); }, title);
}

class Restart : public ::testing::Test {
 protected:
  Restart() {
    run.create_note("Plan", "plan v1");
    run.create_note("Keep", "keep");
    run.create_note("Links", "![a](attachments/old/a.png)");
    // Notes without files, mirrored in bulk as after a migration.
    {
      auto conn = run.db().lock();
      db::insert_note(*conn, "Bulk 1", "bulk one", {});
      db::insert_note(*conn, "Bulk 2", "bulk two", {});
    }
    vault::remirror_all(run.app());
  }
  fs::path notes() const { return run.notes_dir(); }
  test::CommandHarness run;
};

TEST_F(Restart, OpensAndRewritesNoUnchangedFile) {
  auto before = test::file_identities(notes());
  ASSERT_EQ(before.size(), 5u);
  auto again = restart(run.home());
  OpenWatch watch(notes());
  startup_sync_job(*again);
  EXPECT_EQ(watch.opened(), Names{});
  EXPECT_EQ(test::file_identities(notes()), before);
  // The run itself confirmed every file, so does the one after it.
  startup_sync_job(*restart(run.home()));
  EXPECT_EQ(watch.opened(), Names{});
}

TEST_F(Restart, ChangesMadeBetweenRunsAreReadAfterIt) {
  // Edited in place: new size and time.
  write_file(notes() / "Plan.md", "plan v2, edited outside");
  // Replaced by a rename with the same size and time stamp: only the inode
  // tells.
  struct stat old {};
  ASSERT_EQ(::stat((notes() / "Bulk 1.md").c_str(), &old), 0);
  fs::path replacement = run.home().root() / "Bulk 1.md";
  write_file(replacement, "BULK ONE");
  struct timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  fs::rename(replacement, notes() / "Bulk 1.md");
  // Changed in the database with no file written (a crash in between), once
  // as a save does and once without a new `updated_at`, as when the links to
  // a moved attachments folder are rewritten.
  run.db().lock()->execute(
      "UPDATE notes SET content = 'bulk two, saved', updated_at = updated_at + 1 "
      "WHERE title = 'Bulk 2'");
  run.db().lock()->execute(
      "UPDATE notes SET content = '![a](attachments/new/a.png)' WHERE title = 'Links'");

  auto again = restart(run.home());
  OpenWatch watch(notes());
  startup_sync_job(*again);
  EXPECT_EQ(watch.opened(), (Names{"Plan.md", "Bulk 1.md", "Bulk 2.md", "Links.md"}));
  db::Db& db = vault::require_db(*again);
  EXPECT_EQ(content_of(db, "Plan"), "plan v2, edited outside");
  EXPECT_EQ(content_of(db, "Bulk 1"), "BULK ONE");
  EXPECT_EQ(read_file(notes() / "Bulk 2.md"), "bulk two, saved");
  EXPECT_EQ(read_file(notes() / "Links.md"), "![a](attachments/new/a.png)");
  EXPECT_EQ(content_of(db, "Keep"), "keep");
  EXPECT_EQ(test::files_below(notes()).size(), 5u);
}

TEST_F(Restart, AConfirmedFileStillMovesWhereItsNoteNowBelongs) {
  // Renamed in the database with no file moved (a crash in between): the
  // pass finds the old file unchanged, and the re-mirror still moves it.
  run.db().lock()->execute("UPDATE notes SET title = 'Kept' WHERE title = 'Keep'");
  startup_sync_job(*restart(run.home()));
  EXPECT_FALSE(fs::exists(notes() / "Keep.md"));
  EXPECT_EQ(read_file(notes() / "Kept.md"), "keep");
  EXPECT_EQ(test::files_below(notes()).size(), 5u);
}

TEST_F(Restart, AnotherNotesFolderIsReadAfresh) {
  // The folder moved (same files, same inodes) and the setting names its new
  // place: what was remembered of the old place is not taken for it.
  fs::path moved = run.home().root() / "Moved";
  fs::rename(notes(), moved);
  db::upsert_setting(*run.db().lock(), "notes_dir", SortedJson(moved.string()));
  auto again = restart(run.home());
  OpenWatch watch(moved);
  startup_sync_job(*again);
  EXPECT_EQ(watch.opened(), (Names{"Plan.md", "Keep.md", "Links.md", "Bulk 1.md", "Bulk 2.md"}));
  // From then on it is remembered for the new place.
  startup_sync_job(*restart(run.home()));
  EXPECT_EQ(watch.opened(), Names{});
}

}  // namespace
}  // namespace vantiro::reconcile
