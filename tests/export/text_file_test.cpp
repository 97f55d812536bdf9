/*
 * Runs the `export_text_file` command against a temporary home and checks both its answer and what
 * is left on disk. Successful writes are compared byte for byte, while refused ones must give an
 * exact error and leave no file or folder behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"

namespace vantiro::exporting {
namespace {

namespace fs = std::filesystem;
using test::read_file;

struct ExportTextFile : ::testing::Test {
  test::Answer write(const fs::path& dest, const std::string& contents) {
    return process.invoke("export_text_file", {{"dest", dest.string()}, {"contents", contents}});
  }
  // Declared before `process`, so the home exists before the application is built and is removed
  // only after it is destroyed.
  test::TempHome home;
  test::InProcessApp process;
};

TEST_F(ExportTextFile, WritesExactlyTheBytes) {
  fs::path dest = home.root() / "Plan — Überblick.md";
  const std::string cases[] = {
      "# Überblick\r\nline two without a final break",
      "<!doctype html><html><body><p>日本語</p></body></html>\n",
      "",
  };
  test::write_file(dest, std::string(5000, 'x'));  // an older, longer file is truncated
  // All cases share one destination, so each write must fully replace the one before.
  for (const auto& contents : cases) {
    auto answer = write(dest, contents);
    EXPECT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(read_file(dest), contents);
  }
  // `file_size` throws for a missing file, so this also proves the last export left one.
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(ExportTextFile, MissingFolderIsAnIoError) {
  fs::path dest = home.root() / "no such folder" / "note.md";
  auto answer = write(dest, "x");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dest.parent_path()));

  // The folder is still missing here, so an error naming the argument shows that arguments are
  // checked before the disk is touched.
  auto missing = process.invoke("export_text_file", {{"dest", dest.string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("contents"));
}

// A relative destination would be written wherever the app was started.
TEST_F(ExportTextFile, RefusesRelativeDestinations) {
  const std::string relative[] = {"vantiro-export-test.md", "./vantiro-export-test.md",
                                  "vantiro-export-dir/../vantiro-export-test.md", ""};
  for (const auto& dest : relative) {
    auto answer = process.invoke("export_text_file", {{"dest", dest}, {"contents", "x"}});
    EXPECT_FALSE(answer.ok) << dest;
    EXPECT_EQ(answer.error(), "export destination must be an absolute path: " + dest);
  }
  // Three of the paths resolve to this same file.
  EXPECT_FALSE(fs::exists(fs::current_path() / "vantiro-export-test.md"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "vantiro-export-dir"));
}

}  // namespace
}  // namespace vantiro::exporting
