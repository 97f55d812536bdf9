/*
 * Checks how the data folder is chosen and changed. resolve_data_dir reads a path from
 * data-dir-override.txt and falls back to the default folder when that file is missing, blank or
 * not UTF-8; set_data_dir creates the chosen folder and then writes the file. The override always
 * lies in the default folder, so it is found whatever folder was chosen before.
 */
#include "platform/data_dir.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"
#include "support/temp_home.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(DataDir, DefaultIsTheApplicationFolderUnderXdgDataHome) {
  test::TempHome home;
  EXPECT_EQ(resolve_data_dir(), home.data_dir());
  EXPECT_EQ(resolve_data_dir().filename(), "com.morvale.vantiro");
}

TEST(DataDir, OverrideFileIsTrimmedAndUnreadableOrEmptyMeansDefault) {
  struct Case {
    std::string content;
    std::string expected;  // empty: the default folder
  };
  // The second case ends in an ideographic space (U+3000), so trimming must cover more than ASCII.
  const Case cases[] = {
      {"/srv/notes\n", "/srv/notes"},
      {" \t/srv/notes \xE3\x80\x80", "/srv/notes"},
      {"", ""},
      {"  \n", ""},
      {"/srv/\xFF", ""},  // not UTF-8
  };
  for (const auto& c : cases) {
    // A new home for each case, so no override carries over.
    test::TempHome home;
    write_file(home.data_dir() / "data-dir-override.txt", c.content);
    fs::path expected = c.expected.empty() ? home.data_dir() : fs::path(c.expected);
    EXPECT_EQ(resolve_data_dir(), expected) << c.content;
  }
}

TEST(SetDataDir, CreatesTheFolderAndWritesTheTrimmedPathWithoutLineEnd) {
  test::TempHome home;
  fs::path chosen = home.root() / "elsewhere" / "data";
  set_data_dir("  " + chosen.string() + " \n");
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(read_file(home.data_dir() / "data-dir-override.txt"), chosen.string());
  EXPECT_EQ(resolve_data_dir(), chosen);

  // A blank choice goes back to the default by emptying the file, not by removing it.
  set_data_dir("   ");
  EXPECT_EQ(read_file(home.data_dir() / "data-dir-override.txt"), "");
  EXPECT_EQ(resolve_data_dir(), home.data_dir());
}

TEST(SetDataDir, RelativeFolderIsStoredAbsolute) {
  test::TempHome home;
  fs::path previous = fs::current_path();
  fs::current_path(home.root());
  set_data_dir("relative/data");
  // Back before resolving, so a path stored as relative would show.
  fs::current_path(previous);
  EXPECT_EQ(resolve_data_dir(), home.root() / "relative" / "data");
  EXPECT_TRUE(fs::is_directory(home.root() / "relative" / "data"));
}

TEST(SetDataDir, UncreatableFolderIsRefusedAndTheOverrideKept) {
  test::TempHome home;
  write_file(home.data_dir() / "data-dir-override.txt", "/kept/before");
  write_file(home.root() / "a-file", "x");
  // A folder cannot be created below a regular file, even by root.
  std::string below_file = (home.root() / "a-file" / "data").string();
  try {
    set_data_dir(below_file);
    FAIL() << "expected a refusal";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Msg);
    EXPECT_EQ(error.display(),
              "cannot use folder " + below_file + ": Not a directory (os error 20)");
  }
  EXPECT_EQ(read_file(home.data_dir() / "data-dir-override.txt"), "/kept/before");
}

}  // namespace
}  // namespace vantiro
