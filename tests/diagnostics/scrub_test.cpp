#include "diagnostics/scrub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.hpp"

namespace vantiro::diagnostics {
namespace {

struct ScrubCase {
  const char* name;
  RedactionPaths paths;
  std::string text;
  std::string expected;
};

const RedactionPaths kWindows{"C:\\Users\\Ann\\Documents\\Notes", std::nullopt, "C:\\Users\\Ann"};
const RedactionPaths kLinux{"/home/ann/Documents/Vantiro", "/home/ann/.local/share/app",
                            "/home/ann"};
// A notes folder whose name must be percent-encoded in a URL.
const RedactionPaths kSpaced{"/home/ann/My Notes", std::nullopt, "/home/ann"};
// The data folder lies inside the notes folder.
const RedactionPaths kNested{"/home/ann/Notes", "/home/ann/Notes/.data", "/home/ann"};
const RedactionPaths kNone{};

TEST(ScrubText, FolderHomeKeyAndNameRules) {
  const ScrubCase cases[] = {
      {"other case and slashes", kWindows, "opened c:/users/ann/documents/notes/Work/plan.md",
       "opened [NOTES_DIR]\\<redacted>"},
      {"home only as a prefix", kWindows, "C:\\Users\\Ann2\\x", "~2\\x"},
      {"notes before home", kLinux, "saved /home/ann/Documents/Vantiro/Work/plan.md",
       "saved [NOTES_DIR]\\<redacted>"},
      {"data folder", kLinux, "db /home/ann/.local/share/app/tarnwick.db",
       "db [DATA_DIR]/tarnwick.db"},
      {"home folder", kLinux, "read /home/ann/.config/x", "read ~/.config/x"},
      {"longer folder first", kNested, "model /home/ann/Notes/.data/models/a.bin",
       "model [DATA_DIR]/models/a.bin"},
      {"url path spelling", kSpaced, "GET file:///home/ann/My%20Notes/Plan.md",
       "GET file://[NOTES_DIR]\\<redacted>"},
      {"component spelling, any hex case", kSpaced,
       "GET /attachment/%2fhome%2Fann%2FMy%20notes%2Fimg.png",
       "GET /attachment/[NOTES_DIR]\\<redacted>"},
      {"encoded home", kLinux, "x=%2Fhome%2Fann%2Fdownloads", "x=~%2Fdownloads"},
      {"name runs to the parenthesis", kNone, "[NOTES_DIR]\\Project plan.md (3 KB)",
       "[NOTES_DIR]\\<redacted>(3 KB)"},
      {"name stops at a quote", kLinux, "\"/home/ann/Documents/Vantiro/a.md\" ok",
       "\"[NOTES_DIR]\\<redacted>\" ok"},
      {"placeholder then colon", kNone, "[NOTES_DIR]: missing", "[NOTES_DIR]: missing"},
      {"placeholder at a line end", kNone, "[NOTES_DIR]\r\nnext", "[NOTES_DIR]\r\nnext"},
      {"placeholder at the end", kNone, "in [NOTES_DIR]", "in [NOTES_DIR]"},
      {"key of nine", kNone, "key sk-ant-12345 end", "key [REDACTED_KEY] end"},
      {"key of eight stays", kNone, "key sk-ant-1234 end", "key sk-ant-1234 end"},
      {"capital opening stays", kNone, "SK-ant-api03-abcdef", "SK-ant-api03-abcdef"},
      {"short key, then a real one", kNone, "sk-a, sk-ant-123456789.", "sk-a, [REDACTED_KEY]."},
      {"inside a word", kNone, "risk-assessment", "ri[REDACTED_KEY]"},
      {"key in a header", kNone, "x-api-key: sk-ant-api03-Zz_9-aaaaaaaa\n",
       "x-api-key: [REDACTED_KEY]\n"},
      {"dotted capital before a path", kLinux, "İİ /HOME/ANN/x İ", "İİ ~/x İ"},
      {"nothing to scrub, invalid bytes kept", kLinux, "plain \xff\xfe text\n\t",
       "plain \xff\xfe text\n\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_text(c.text, c.paths), c.expected) << c.name;
  }
}

TEST(ReplacePathCi, MatchesWholeCharactersOnly) {
  // "İ" lower-cases to two characters (i and a combining dot); a match found
  // in a lower-cased copy would land its replacement off by the difference.
  EXPECT_EQ(replace_path_ci("İ_a/B_İ", "A\\b", "X"), "İ_X_İ");
  EXPECT_EQ(replace_path_ci("ÀB/ÀB", "àb", "x"), "x/x");
  // A path whose normal form ends inside a character's normal form: "i" is
  // only the first half of what "İ" lower-cases to.
  EXPECT_EQ(replace_path_ci("dİr", "di", "x"), "dİr");
  EXPECT_EQ(replace_path_ci("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(replace_path_ci("text", "", "x"), "text");
}

TEST(RedactionPathsRecord, HomeFromTheEnvironment) {
  test::TempHome home;
  unsetenv("USERPROFILE");
  auto paths = redaction_paths_with_home("/n/notes/", "/d/data//");
  EXPECT_EQ(paths.notes_dir, "/n/notes");
  EXPECT_EQ(paths.data_dir, "/d/data");
  EXPECT_EQ(paths.home_dir, home.root().string());

  setenv("HOME", "/ab", 1);
  EXPECT_EQ(redaction_paths_with_home(std::nullopt, std::nullopt).home_dir, std::nullopt);

  // USERPROFILE wins when set, even when too short to use.
  setenv("HOME", "/home/ann", 1);
  setenv("USERPROFILE", "C:\\", 1);
  EXPECT_EQ(redaction_paths_with_home(std::nullopt, std::nullopt).home_dir, std::nullopt);
  setenv("USERPROFILE", "C:\\Users\\Ann", 1);
  EXPECT_EQ(redaction_paths_with_home(std::nullopt, std::nullopt).home_dir, "C:\\Users\\Ann");
  unsetenv("USERPROFILE");
}

TEST(RedactionPathsRecord, StoredOnceAndOnlyHomeBefore) {
  test::TempHome home;
  unsetenv("USERPROFILE");
  std::string notes = (home.root() / "Documents/Vantiro").string();
  std::string line = "saved " + notes + "/a.md\nand /srv/data/x sk-ant-api03-abcdefghij";

  // Before start-up stored the record only the home folder is known.
  EXPECT_EQ(stored_redaction_paths(), nullptr);
  EXPECT_EQ(scrub_text(line), "saved ~/Documents/Vantiro/a.md\nand /srv/data/x [REDACTED_KEY]");

  EXPECT_TRUE(store_redaction_paths(redaction_paths_with_home(notes, "/srv/data")));
  EXPECT_FALSE(store_redaction_paths(redaction_paths_with_home("/other", "/other2")));
  EXPECT_EQ(scrub_text(line), "saved [NOTES_DIR]\\<redacted>\nand [DATA_DIR]/x [REDACTED_KEY]");
}

}  // namespace
}  // namespace vantiro::diagnostics
