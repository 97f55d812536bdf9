// Saves while note files cannot be written: the database keeps every change,
// the page hears of it once, nothing is trashed for it, and the first
// reconciliation pass after the folder is writable again puts every file
// right, without a restart. Tests run as root, which permissions do not
// stop, so a write is made to fail by a file where its folder should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "db/notes.hpp"
#include "lib/hash.hpp"
#include "reconcile/reconcile.hpp"
#include "support/command_harness.hpp"
#include "vault/mirror_backlog.hpp"

namespace vantiro::notes {
namespace {

namespace fs = std::filesystem;
using test::files_below;
using test::read_file;
using test::write_file;
using Files = std::vector<std::string>;

class UnwritableFolder : public test::CommandHarness {
 public:
  UnwritableFolder() {
    app().set_event_sink([this](const Json& message) {
      std::lock_guard lock(mutex_);
      if (message["event"] == vault::kNotesDirUnwritableEvent)
        notices_.push_back(message["payload"]);
    });
  }
  std::vector<Json> take_notices() {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
  }
  // A file where the folder `name` should be: nothing can be written below it.
  void block(const std::string& name) {
    fs::remove_all(notes_dir() / name);
    write_file(notes_dir() / name, "in the way");
  }
  void unblock(const std::string& name) { fs::remove(notes_dir() / name); }
  bool live(const std::string& id) {
    return !db::get_note_row(*db().lock(), id).deleted_at.has_value();
  }
  std::string content(const std::string& id) { return db::get_note_row(*db().lock(), id).content; }
  reconcile::RunOutcome pass() { return reconcile::run_reconcile(app(), true); }

 private:
  std::mutex mutex_;
  std::vector<Json> notices_;
};

TEST(NotesFolderWrites, FailedWritesAreRedoneByTheNextPassWithoutARestart) {
  UnwritableFolder store;
  std::string work = store.ok("create_folder", {{"name", "Work"}})["id"];
  std::string trashed = store.create_note("Trashed", "t");
  std::string moved = store.create_note("Moved", "m");
  std::string edited = store.create_note("Edited", "e1", work);
  store.take_notices();

  // ".trash" and "Work" become files: trashing, moving into Work, creating
  // and saving in Work all fail to write.
  store.block("Work");
  store.block(".trash");
  store.ok("trash_note", {{"id", trashed}});
  store.ok("move_note_to_folder", {{"id", moved}, {"folderId", work}});
  std::string created = store.create_note("Created", "c", work);
  for (std::string text : {"e2", "e3", "e4"}) store.update_note(edited, "Edited", text);

  // Told once, with the folder and the reason.
  auto notices = store.take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["dir"], store.notes_dir().string());
  EXPECT_FALSE(notices[0]["error"].get<std::string>().empty());

  // Passes while the writes still fail trash nothing and tell nothing new.
  store.pass();
  store.pass();
  EXPECT_TRUE(store.take_notices().empty());
  for (const auto& id : {moved, created, edited}) EXPECT_TRUE(store.live(id)) << id;
  EXPECT_EQ(store.content(edited), "e4");

  // Writable again: one pass puts every file where and what it should be.
  store.unblock("Work");
  store.unblock(".trash");
  EXPECT_EQ(store.pass(), reconcile::RunOutcome::Succeeded);
  EXPECT_EQ(files_below(store.notes_dir()),
            (Files{".trash/Trashed.md", "Work/Created.md", "Work/Edited.md", "Work/Moved.md"}));
  EXPECT_EQ(read_file(store.notes_dir() / "Work/Edited.md"), "e4");
  for (const auto& id : {moved, created, edited}) EXPECT_TRUE(store.live(id)) << id;
  EXPECT_TRUE(vault::mirror_backlog(store.app()).notes().empty());
  EXPECT_TRUE(store.take_notices().empty());

  // A later spell of failures is news again.
  store.block(".trash");
  store.ok("trash_note", {{"id", moved}});
  store.ok("trash_note", {{"id", created}});
  EXPECT_EQ(store.take_notices().size(), 1u);
}

TEST(NotesFolderWrites, ANoteWhoseFileWasNeverWrittenIsWrittenByThePass) {
  UnwritableFolder store;
  std::string work = store.ok("create_folder", {{"name", "Work"}})["id"];
  store.block("Work");
  std::string id = store.create_note("Fresh", "never on disk", work);
  EXPECT_EQ(store.take_notices().size(), 1u);
  store.unblock("Work");
  EXPECT_EQ(store.pass(), reconcile::RunOutcome::Succeeded);
  EXPECT_EQ(read_file(store.notes_dir() / "Work/Fresh.md"), "never on disk");
  EXPECT_TRUE(store.live(id));
  // A note purged while its file was behind is simply forgotten.
  store.block("Work");
  std::string purged = store.create_note("Purged", "gone", work);
  store.ok("purge_note", {{"id", purged}});
  store.unblock("Work");
  store.pass();
  EXPECT_TRUE(vault::mirror_backlog(store.app()).notes().empty());
}

// The page saves text typed over a version that came in from the file
// meanwhile, and the conflict copy of that version cannot be written (its
// name would pass the file system's limit): the save still goes through,
// the note's file keeps that version, and nothing of it is lost later.
TEST(NotesFolderWrites, AConflictCopyThatCannotBeWrittenDoesNotRefuseTheSave) {
  UnwritableFolder store;
  // A name the app would not give (over 200 bytes) but the file system takes.
  std::string stem(230, 'n');
  fs::path file = store.notes_dir() / (stem + ".md");
  write_file(file, "v1");
  ASSERT_EQ(store.pass(), reconcile::RunOutcome::Succeeded);
  std::string id = db::list_note_titles(*store.db().lock()).at(0).first;
  write_file(file, "outside version");
  ASSERT_EQ(store.pass(), reconcile::RunOutcome::Succeeded);
  ASSERT_EQ(store.content(id), "outside version");
  store.take_notices();

  Json saved = store.ok(
      "update_note",
      {{"id", id}, {"title", stem}, {"content", "typed over v1"}, {"baseHash", sha256_hex("v1")}});
  EXPECT_TRUE(saved["conflict_copy"].is_null());
  EXPECT_EQ(store.content(id), "typed over v1");
  EXPECT_EQ(read_file(file), "outside version");
  EXPECT_EQ(store.take_notices().size(), 1u);

  // Passes go on; both versions stay, each in a note and a file.
  EXPECT_EQ(store.pass(), reconcile::RunOutcome::Succeeded);
  EXPECT_EQ(store.pass(), reconcile::RunOutcome::Succeeded);
  EXPECT_EQ(store.content(id), "typed over v1");
  std::vector<std::string> contents;
  for (const auto& [other, title] : db::list_note_titles(*store.db().lock())) {
    contents.push_back(store.content(other));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"outside version", "typed over v1"}));
  std::vector<std::string> texts;
  for (const auto& name : files_below(store.notes_dir())) {
    texts.push_back(read_file(store.notes_dir() / name));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"outside version", "typed over v1"}));
}

}  // namespace
}  // namespace vantiro::notes
