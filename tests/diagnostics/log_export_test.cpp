#include "diagnostics/log_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "diagnostics/scrub.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace vantiro::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

struct Entry {
  std::string name;
  std::string content;
  bool deflated = false;
};

// The archive's entries as an unzip tool lists them, in order.
std::vector<Entry> read_archive(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "libzip error " << error;
  if (!archive) return {};
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    Entry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method == ZIP_CM_DEFLATE};
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(file, entry.content.data(), stat.size),
              static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> all;
  for (const auto& entry : entries) all.push_back(entry.name);
  return all;
}

// A log file whose modification time is `age` seconds in the past.
fs::path write_log(const fs::path& dir, const std::string& name, const std::string& content,
                   int age) {
  write_file(dir / name, content);
  fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  return dir / name;
}

TEST(LogExport, NewestTenScrubbedAndDeflated) {
  test::TempHome home;
  unsetenv("USERPROFILE");
  fs::path notes = home.root() / "Documents" / "Vantiro";
  store_redaction_paths(redaction_paths_with_home(notes.string(), home.data_dir().string()));
  fs::path logs = home.log_dir();
  fs::create_directories(logs);
  for (int i = 0; i < 12; ++i) {
    write_log(logs, "tarnwick_2026-12-" + std::to_string(10 + i) + ".log", "line\n", 100 - i);
  }
  const std::string secret = "sk-ant-api03-QWERTYUIOPasdfghjkl_123";
  std::string current = "[db] opened " + home.data_dir().string() + "/tarnwick.db\n" +
                        "[vault] wrote " + notes.string() + "/Work/Secret plan.md\n" + "[ai] key " +
                        secret + " from " + home.root().string() + "/.config\n" + "bad \xff byte\n";
  write_log(logs, "tarnwick.log", current, 0);
  write_file(logs / "notes.LOG", "not a log");
  write_file(logs / ".log", "not a log");

  fs::path dest = home.root() / "logs.zip";
  EXPECT_EQ(write_log_archive(dest.string()), 10u);

  auto entries = read_archive(dest);
  EXPECT_THAT(names(entries), ElementsAre("tarnwick.log", "tarnwick_2026-12-21.log",
                                          "tarnwick_2026-12-20.log", "tarnwick_2026-12-19.log",
                                          "tarnwick_2026-12-18.log", "tarnwick_2026-12-17.log",
                                          "tarnwick_2026-12-16.log", "tarnwick_2026-12-15.log",
                                          "tarnwick_2026-12-14.log", "tarnwick_2026-12-13.log"));
  for (const auto& entry : entries) EXPECT_TRUE(entry.deflated) << entry.name;
  EXPECT_EQ(entries[0].content,
            "[db] opened [DATA_DIR]/tarnwick.db\n"
            "[vault] wrote [NOTES_DIR]\\<redacted>\n"
            "[ai] key [REDACTED_KEY] from ~/.config\n"
            "bad \xEF\xBF\xBD byte\n");
  std::string archive = read_file(dest);
  for (const std::string& leak : {home.root().string(), notes.string(), secret}) {
    EXPECT_THAT(archive, Not(HasSubstr(leak)));
  }
  // The log on disk is not scrubbed.
  EXPECT_EQ(read_file(logs / "tarnwick.log"), current);
}

TEST(LogExport, UnreadableFilesCountAmongTheTen) {
  test::TempHome home;
  fs::path dir = home.root() / "logs";
  fs::create_directories(dir / "old.log");
  mkfifo((dir / "pipe.log").c_str(), 0600);  // reading it would block
  std::vector<fs::path> files{dir / "old.log", dir / "missing.log", dir / "pipe.log"};
  for (int i = 0; i < 8; ++i) files.push_back(write_log(dir, std::to_string(i) + ".log", "x", i));
  files.push_back(write_log(dir, "eleventh.log", "x", 20));

  fs::path dest = home.root() / "out.zip";
  EXPECT_EQ(write_log_archive(files, dest.string()), 7u);
  auto entries = read_archive(dest);
  EXPECT_EQ(entries.size(), 7u);
  EXPECT_THAT(names(entries), Not(::testing::Contains("eleventh.log")));

  // Nothing readable: still a valid archive, without entries.
  EXPECT_EQ(write_log_archive({dir / "old.log", dir / "missing.log"}, dest.string()), 0u);
  EXPECT_TRUE(read_archive(dest).empty());
  EXPECT_EQ(fs::file_size(dest), 22u);
}

TEST(LogExport, GrowingLogIsCappedAndReadOnce) {
  test::TempHome home;
  fs::path dir = home.root() / "logs";
  fs::create_directories(dir);
  auto big = write_log(dir, "big.log", std::string(kMaxArchivedLogBytes + 12345, 'a'), 0);
  fs::path dest = home.root() / "out.zip";
  EXPECT_EQ(write_log_archive({big}, dest.string()), 1u);
  auto entries = read_archive(dest);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content.size(), kMaxArchivedLogBytes);
  // Deflate, not a stored copy.
  EXPECT_LT(fs::file_size(dest), kMaxArchivedLogBytes / 100);
}

TEST(LogExport, CommandErrors) {
  test::CommandHarness harness;
  fs::path dest = harness.home().root() / "logs.zip";
  EXPECT_EQ(harness.rejection("export_logs", {{"dest", dest.string()}}), "no log files found yet");
  EXPECT_FALSE(fs::exists(dest));

  write_log(harness.home().log_dir(), "tarnwick.log", "hello\n", 0);
  fs::path missing_folder = harness.home().root() / "nowhere" / "logs.zip";
  EXPECT_EQ(harness.rejection("export_logs", {{"dest", missing_folder.string()}}),
            "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(missing_folder.parent_path()));

  EXPECT_EQ(harness.ok("export_logs", {{"dest", dest.string()}}), 1);
  EXPECT_THAT(names(read_archive(dest)), ElementsAre("tarnwick.log"));

  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(harness.rejection("export_logs", {{"dest", dest.string()}}),
            "cannot resolve the log folder: unknown path");
}

}  // namespace
}  // namespace vantiro::diagnostics
