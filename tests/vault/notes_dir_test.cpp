/*
 * Checks how the notes folder is resolved, first by calling default_notes_dir directly and then
 * through the get_notes_dir command. The direct tests set up a temporary home, arrange folders, an
 * XDG config or the environment around it, and check the path or error that results. The last test
 * writes values under the notes_dir setting and asks the command again after each write.
 */
#include "vault/notes_dir.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "support/command_harness.hpp"

namespace vantiro::vault {
namespace {

namespace fs = std::filesystem;
using test::CommandHarness;

TEST(DefaultNotesDir, PrefersVantiroThenAnExistingTarnwick) {
  test::TempHome home;
  fs::path documents = home.root() / "Documents";
  EXPECT_EQ(default_notes_dir(std::nullopt), documents / "Vantiro");
  fs::create_directories(documents / "Tarnwick");
  EXPECT_EQ(default_notes_dir(std::nullopt), documents / "Tarnwick");
  // With both folders present the result flips back, so the other name wins only while it exists
  // alone.
  fs::create_directories(documents / "Vantiro");
  EXPECT_EQ(default_notes_dir(std::nullopt), documents / "Vantiro");
}

TEST(DefaultNotesDir, FollowsTheXdgDocumentsFolder) {
  test::TempHome home;
  test::write_file(home.root() / ".config/user-dirs.dirs",
                   "# written by xdg-user-dirs-update\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(default_notes_dir(std::nullopt), home.root() / "Dokumente" / "Vantiro");
  // An absolute entry is used as written, with no home prefix. Rewriting the file between calls
  // also requires the second call to see the new content.
  test::write_file(home.root() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(default_notes_dir(std::nullopt), fs::path("/srv/docs/Vantiro"));
}

TEST(DefaultNotesDir, ConfiguredTextWinsUnlessBlank) {
  test::TempHome home;
  // The surrounding spaces must survive: trimming may decide blankness but not alter the path.
  EXPECT_EQ(default_notes_dir(" /x/y "), fs::path(" /x/y "));
  EXPECT_EQ(default_notes_dir("  "), home.root() / "Documents" / "Vantiro");
}

TEST(DefaultNotesDir, NoHomeMeansNoDocumentsFolder) {
  test::TempHome home;
  unsetenv("HOME");
  try {
    default_notes_dir(std::nullopt);
    ADD_FAILURE() << "resolved without a home";
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(), "cannot resolve the Documents folder: unknown path");
  }
}

TEST(GetNotesDir, AnswersTheSettingOrTheDefault) {
  CommandHarness app;
  EXPECT_EQ(app.ok("get_notes_dir"), app.notes_dir().string());
  struct Case {
    SortedJson stored;
    std::string expected;
  };
  // Blank text and a non-string such as 42 both fall back to the default.
  const Case cases[] = {
      {SortedJson("/data/notes"), "/data/notes"},
      {SortedJson("   "), app.notes_dir().string()},
      {SortedJson(42), app.notes_dir().string()},
  };
  for (const auto& c : cases) {
    db::upsert_setting(*app.db().lock(), "notes_dir", c.stored);
    EXPECT_EQ(app.ok("get_notes_dir"), c.expected) << c.stored.dump();
  }
}

}  // namespace
}  // namespace vantiro::vault
