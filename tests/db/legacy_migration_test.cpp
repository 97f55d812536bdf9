/*
 * Checks how a legacy data folder is taken over into the default one, and the recursive copy that
 * carries links across as links. The fixture tests lay out both folders under a temporary home,
 * run the migration directly or by starting the app, and then compare what arrived with what
 * stayed behind. The migration takes no arguments, so the temporary home has to exist before it
 * runs. Several tests also read the captured log, where success and failure have their own fixed
 * line. The cross-device tests skip themselves on a machine without a second file system.
 */
#include "db/legacy_migration.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "db/sqlite.hpp"
#include "lib/logging.hpp"
#include "platform/data_dir.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A folder on another file system than the temporary home: renames into it
// fail with EXDEV, so the migration has to fall back to copying.
class OtherFileSystemFolder {
 public:
  explicit OtherFileSystemFolder(const fs::path& home) {
    struct stat home_stat {};
    struct stat shm_stat {};
    // st_dev identifies the device holding a path. Equal numbers mean a rename would simply work,
    // so no folder is made and path_ stays empty, which the tests take as the sign to skip.
    if (stat(home.c_str(), &home_stat) != 0 || stat("/dev/shm", &shm_stat) != 0 ||
        home_stat.st_dev == shm_stat.st_dev) {
      return;
    }
    std::string pattern = "/dev/shm/vantiro-test-XXXXXX";
    // mkdtemp replaces the X's inside the buffer, so pattern holds the real folder name only after
    // the call has succeeded.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~OtherFileSystemFolder() {
    // With an error_code a failed removal is dropped; the throwing overload would end the program
    // from inside a destructor.
    std::error_code ec;
    if (path_) fs::remove_all(*path_, ec);
  }
  const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};

class LegacyMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    logging::add_sink(sink_);
  }
  // The sink writes into lines_ by reference, so it must leave the logger before the fixture's
  // members are destroyed.
  void TearDown() override { logging::remove_sink(sink_); }

  fs::path legacy() const { return home_.root() / ".local/share/com.morvale.tarnwick"; }
  fs::path target() const { return home_.data_dir(); }
  std::string log_text() {
    sink_->flush();
    return lines_.str();
  }
  // The level is part of the text, so a match also shows that the line was logged as info.
  std::string info_line() const {
    return "[INFO] migrated legacy data dir " + legacy().string() + " -> " + target().string();
  }
  // Stops just before the cause, so a test can append the exact reason or match the start alone.
  std::string error_line_start() const {
    return "[ERROR] legacy data-dir migration failed (starting fresh; old data kept at " +
           legacy().string() + "): ";
  }

  // Points the default data folder at a folder on another file system;
  // false when the machine has none.
  bool make_target_cross_device() {
    if (!other_fs_.path()) return false;
    // Creating the symlink makes no parent folders, and the target itself must not exist yet.
    fs::create_directories(target().parent_path());
    // From here on target() leads into /dev/shm, so a rename from the legacy folder to a name
    // below it crosses devices.
    fs::create_directory_symlink(*other_fs_.path(), target());
    return true;
  }

  test::TempHome home_;
  // Reads home_ while being built, so it has to stay declared after it.
  OtherFileSystemFolder other_fs_{home_.root()};
  std::ostringstream lines_;
  spdlog::sink_ptr sink_;
};

// A database whose last row is only in its "-wal" file, as a crash leaves it.
void write_database_with_pending_wal(const fs::path& dir) {
  fs::create_directories(dir);
  auto conn = Connection::open(dir / "tarnwick.db");
  // Closing the last connection normally folds the log into the database and deletes it. This
  // setting leaves the "-wal" file in place.
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Automatic checkpoints are off as well, so the row stays out of the main file. Without both
  // settings, a migration that lost the log could still pass.
  conn.execute_batch(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "CREATE TABLE notes (title TEXT); INSERT INTO notes VALUES ('kept in the wal');");
}

// Opening the database also reads a "-wal" file of the same name beside it, so the pending row
// shows up only when both files ended up together.
std::vector<std::string> titles_in(const fs::path& db_file) {
  auto conn = Connection::open(db_file);
  std::vector<std::string> titles;
  conn.query("SELECT title FROM notes", [&](const Row& row) { titles.push_back(row.text(0)); });
  return titles;
}

TEST_F(LegacyMigration, MovesTheWholeFolderWhenTheDefaultFolderIsMissing) {
  write_file(legacy() / "tarnwick.db", "db");
  write_file(legacy() / "models/base.bin", "model");
  write_file(legacy() / "recordings/take.wav", "wav");

  migrate_legacy_data_dir();

  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(read_file(target() / "tarnwick.db"), "db");
  EXPECT_EQ(read_file(target() / "models/base.bin"), "model");
  EXPECT_EQ(read_file(target() / "recordings/take.wav"), "wav");
  auto log = log_text();
  EXPECT_NE(log.find(info_line()), std::string::npos) << log;
  EXPECT_NE(log.find("[tarnwick_lib::db]"), std::string::npos) << log;
  // The second search starts one character after the first hit, so it finds only a repeated line.
  EXPECT_EQ(log.find("migrated", log.find("migrated") + 1), std::string::npos) << "one line only";
}

TEST_F(LegacyMigration, MergesFreeNamesIntoAnExistingDefaultFolder) {
  write_database_with_pending_wal(legacy());
  write_file(legacy() / "models/old.bin", "old model");
  write_file(legacy() / "recordings/take.wav", "wav");
  write_file(target() / "models/new.bin", "new model");

  migrate_legacy_data_dir();

  // The row was never written to the main file, so finding it proves that the log moved along with
  // the database.
  EXPECT_EQ(titles_in(target() / "tarnwick.db"), std::vector<std::string>{"kept in the wal"});
  EXPECT_FALSE(fs::exists(legacy() / "tarnwick.db"));
  EXPECT_EQ(read_file(target() / "recordings/take.wav"), "wav");
  // The taken name stays behind, and with it the legacy folder.
  EXPECT_EQ(read_file(legacy() / "models/old.bin"), "old model");
  // Names are compared at the top level only: "models" is taken, so old.bin is not merged in,
  // although the target has no file called old.bin.
  EXPECT_FALSE(fs::exists(target() / "models/old.bin"));
  EXPECT_NE(log_text().find(info_line()), std::string::npos) << log_text();
}

TEST_F(LegacyMigration, LeavesEverythingAloneUnlessOnlyTheLegacyFolderHoldsData) {
  struct Case {
    const char* name;
    std::vector<std::string> legacy_files;
    std::vector<std::string> target_files;
  };
  // The other tests show that a legacy database or an override file starts a migration. The third
  // row has neither, so its models and recordings stay put; in the first two rows the target's own
  // file stops the move.
  const Case cases[] = {
      {"both hold a database", {"tarnwick.db", "models/a.bin"}, {"tarnwick.db"}},
      {"default holds an override", {"tarnwick.db"}, {"data-dir-override.txt"}},
      {"legacy holds no marker", {"models/a.bin", "recordings/r.wav"}, {}},
      {"nothing anywhere", {}, {}},
  };
  for (const auto& c : cases) {
    // A new home per case keeps files of one row from deciding the outcome of the next.
    test::TempHome home;
    fs::path legacy = home.root() / ".local/share/com.morvale.tarnwick";
    for (const auto& file : c.legacy_files) write_file(legacy / file, "legacy");
    for (const auto& file : c.target_files) write_file(home.data_dir() / file, "current");

    migrate_legacy_data_dir();

    for (const auto& file : c.legacy_files) {
      EXPECT_EQ(read_file(legacy / file), "legacy") << c.name << ": " << file;
    }
    for (const auto& file : c.target_files) {
      EXPECT_EQ(read_file(home.data_dir() / file), "current") << c.name << ": " << file;
    }
    if (c.target_files.empty()) {
      // Not even an empty default folder may be left behind when nothing was migrated.
      EXPECT_FALSE(fs::exists(home.data_dir())) << c.name;
    }
  }
  // The sink has listened through the whole loop, so this one check covers the four cases.
  EXPECT_EQ(log_text(), "");
}

TEST_F(LegacyMigration, AMovedOverrideChoosesTheDataFolderOfTheSameStart) {
  fs::path chosen = home_.root() / "elsewhere";
  write_file(legacy() / "data-dir-override.txt", chosen.string());

  migrate_legacy_data_dir();

  // The override file holds the chosen path as text. It is found only if the migration has already
  // moved it to where resolve_data_dir() looks.
  EXPECT_EQ(resolve_data_dir(), chosen);
}

TEST_F(LegacyMigration, RunsAtStartBeforeTheDataFolderIsResolved) {
  fs::path chosen = home_.root() / "elsewhere";
  write_file(legacy() / "data-dir-override.txt", chosen.string());

  test::RunningApp app(home_.root().string());
  auto reply = app.invoke("get_data_dir");

  EXPECT_EQ(reply.status, 200u);
  // Had the app resolved its folder first, the override would still have been in the legacy folder
  // and the default path would come back here.
  EXPECT_EQ(Json::parse(reply.body), chosen.string());
  EXPECT_TRUE(fs::exists(chosen / "tarnwick.db"));
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(LegacyMigration, CopiesWhatCannotBeRenamedAndKeepsTheOriginals) {
  if (!make_target_cross_device()) GTEST_SKIP() << "no second file system at /dev/shm";
  write_database_with_pending_wal(legacy());
  write_file(legacy() / "recordings/take.wav", "wav");
  // This link points back to the legacy folder, so a copy that followed it would go down
  // recordings/loop/recordings/loop without end.
  fs::create_directory_symlink("..", legacy() / "recordings/loop");
  fs::create_symlink("take.wav", legacy() / "recordings/latest.wav");

  migrate_legacy_data_dir();

  EXPECT_EQ(titles_in(target() / "tarnwick.db"), std::vector<std::string>{"kept in the wal"});
  EXPECT_EQ(read_file(target() / "recordings/take.wav"), "wav");
  EXPECT_EQ(fs::read_symlink(target() / "recordings/loop"), "..");
  EXPECT_EQ(fs::read_symlink(target() / "recordings/latest.wav"), "take.wav");
  // Unlike a rename, the copying path leaves the source files where they were.
  EXPECT_TRUE(fs::exists(legacy() / "tarnwick.db"));
  EXPECT_TRUE(fs::exists(legacy() / "recordings/take.wav"));
  EXPECT_NE(log_text().find(info_line()), std::string::npos) << log_text();
}

TEST_F(LegacyMigration, KeepsTheDatabaseAwayFromAStaleLogInTheDefaultFolder) {
  write_database_with_pending_wal(legacy());
  write_file(legacy() / "models/a.bin", "model");
  // SQLite pairs a database with its log by file name, so a database moved in here would end up
  // next to a log that is not its own.
  write_file(target() / "tarnwick.db-wal", "stale log of another database");

  migrate_legacy_data_dir();

  EXPECT_FALSE(fs::exists(target() / "tarnwick.db"));
  // "models" is a free name, yet it stays too: the conflict over the log stops the whole
  // migration, not just the database.
  EXPECT_FALSE(fs::exists(target() / "models"));
  EXPECT_EQ(read_file(target() / "tarnwick.db-wal"), "stale log of another database");
  EXPECT_EQ(titles_in(legacy() / "tarnwick.db"), std::vector<std::string>{"kept in the wal"});
  // Error 17 is EEXIST on Linux, and the message names the file that stands in the way.
  EXPECT_NE(
      log_text().find(error_line_start() + "io error: " + (target() / "tarnwick.db-wal").string() +
                      ": File exists (os error 17)"),
      std::string::npos)
      << log_text();
}

TEST_F(LegacyMigration, PutsTheDatabaseBackWhenItsLogCannotFollow) {
  if (!make_target_cross_device()) GTEST_SKIP() << "no second file system at /dev/shm";
  write_file(legacy() / "tarnwick.db", "db");
  write_file(legacy() / "models/a.bin", "model");
  // A pipe can be neither renamed across file systems nor copied.
  ASSERT_EQ(mkfifo((legacy() / "tarnwick.db-wal").c_str(), 0600), 0);

  migrate_legacy_data_dir();

  // The database itself can be copied, but its log cannot. Keeping the copy would leave a database
  // without its log, so neither may remain in the target.
  EXPECT_FALSE(fs::exists(target() / "tarnwick.db"));
  EXPECT_FALSE(fs::exists(target() / "tarnwick.db-wal"));
  EXPECT_FALSE(fs::exists(target() / "models"));
  EXPECT_EQ(read_file(legacy() / "tarnwick.db"), "db");
  EXPECT_NE(log_text().find(error_line_start() + "io error: "), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("migrated legacy data dir"), std::string::npos);
}

TEST(CopyPathRecursive, CopiesATreeWithItsLinksAsLinks) {
  test::TempHome home;
  fs::path from = home.root() / "from";
  write_file(from / "a.txt", "a");
  write_file(from / "sub/b.txt", "b");
  fs::create_directory_symlink("..", from / "sub/parent");  // a loop if followed
  fs::create_symlink("/nonexistent/file", from / "dangling");
  // The destination already exists with an older a.txt, so the copy has to merge into a folder and
  // overwrite files.
  write_file(home.root() / "to/a.txt", "old content");

  copy_path_recursive(from, home.root() / "to");

  EXPECT_EQ(read_file(home.root() / "to/a.txt"), "a");
  EXPECT_EQ(read_file(home.root() / "to/sub/b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(home.root() / "to/sub/parent"));
  // read_symlink gives the stored text, which shows that ".." was kept relative and not resolved
  // to a full path.
  EXPECT_EQ(fs::read_symlink(home.root() / "to/sub/parent"), "..");
  EXPECT_EQ(fs::read_symlink(home.root() / "to/dangling"), "/nonexistent/file");
}

TEST(CopyPathRecursive, ReportsTheFirstFailureAsAnIoError) {
  test::TempHome home;
  try {
    copy_path_recursive(home.root() / "missing", home.root() / "to");
    FAIL() << "copying a missing file succeeded";
  } catch (const AppError& e) {
    // Error 2 is ENOENT. The text carries the system's reason but not the path that was missing.
    EXPECT_EQ(e.display(), "io error: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace vantiro::db
