// The real executable killed at each named point of an import of new files
// (`lib/crash_point`), then started again on what is left: every file is
// exactly one note, holding its text, and no file was added to the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;

constexpr int kKilled = 128 + 9;  // the exit code RunningApp gives SIGKILL
constexpr int kPages = 300;       // more than one batch

// mirror path → content, one entry per live note; a path held by two notes
// is reported as such.
std::map<std::string, std::string> read_notes(const fs::path& data_dir, int& notes) {
  db::Connection conn = db::open_note_database(data_dir);
  std::map<std::string, std::string> found;
  notes = 0;
  conn.query("SELECT mirror_path, content FROM notes WHERE deleted_at IS NULL",
             [&](const db::Row& row) {
               ++notes;
               std::string path = row.optional_text(0).value_or("(no path)");
               if (found.contains(path)) path += " (twice)";
               found[path] = row.text(1);
             });
  return found;
}

std::map<std::string, std::string> read_files(const fs::path& notes_dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : files_below(notes_dir)) files[name] = read_file(notes_dir / name);
  return files;
}

class KilledDuringAnImport : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledDuringAnImport, LeavesOneNotePerFileAndNoNewFile) {
  TempHome home;
  const fs::path notes_dir = home.root() / "Documents" / "Vantiro";
  {
    // The folder is filled once the app is up, so the import is the
    // one that `reconcile_now` starts.
    RunningApp app(home.root().string(), {}, {{"VANTIRO_CRASH_AT", GetParam()}});
    ASSERT_TRUE(app.wait_for_output("notes mirror: synced")) << app.stdout_text();
    for (int i = 0; i < kPages; ++i) {
      std::string folder = i % 2 ? "Архив/" : "";
      write_file(notes_dir / (folder + "page " + std::to_string(i) + ".md"),
                 "page " + std::to_string(i) + " [[page 0]]\n");
    }
    app.ok("reconcile_now");
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), kKilled) << "the point was never reached\n"
                                                                << app.stdout_text();
  }
  const auto files = read_files(notes_dir);
  ASSERT_EQ(files.size(), static_cast<size_t>(kPages));
  {
    RunningApp again(home.root().string());
    ASSERT_TRUE(again.wait_for_output("notes mirror: synced")) << again.stdout_text();
    again.stop();
  }
  int notes = 0;
  EXPECT_EQ(read_notes(home.data_dir(), notes), files);
  EXPECT_EQ(notes, kPages);
  EXPECT_EQ(read_files(notes_dir), files);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPoint, KilledDuringAnImport,
    ::testing::Values("reconcile.new-files-read@1", "reconcile.new-note-inserted@1",
                      "reconcile.new-note-inserted@150", "reconcile.new-notes-made@1",
                      "reconcile.new-notes-committed@1", "reconcile.new-files-read@2"),
    [](const auto& info) {
      std::string name = info.param;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace vantiro::test
