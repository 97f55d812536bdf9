/*
 * Checks the font list in three stages: sorting family names, finding the font folders and reading
 * the faces in them, and answering the command from the real executable. The sorting test is a
 * plain table, while the others build a small font tree from DejaVu files below a temporary home.
 * The folder scan yields one name per face in folder order, and `list_system_fonts` then sorts
 * these and drops repeats. The scan takes its folders from environment variables, so the fixture
 * points `XDG_DATA_DIRS` at its own tree before each test and puts the old value back afterwards.
 */
#include "app/system_fonts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/fonts.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Installed by scripts/install-deps (Debian's fonts-dejavu-core).
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

TEST(SortFontFamilies, IgnoresCaseKeepsLoadOrderAndDropsOnlyAdjacentExactRepeats) {
  struct Case {
    const char* what;
    Names input, expected;
  };
  const Case cases[] = {
      {"case is ignored", {"zeta", "Zapf", "Beta", "alpha"}, {"alpha", "Beta", "Zapf", "zeta"}},
      {"case variants stay in load order", {"b", "arial", "Arial"}, {"arial", "Arial", "b"}},
      {"case variants stay in load order, either way",
       {"Arial", "b", "arial"},
       {"Arial", "arial", "b"}},
      {"only adjacent exact repeats go", {"Arial", "arial", "Arial"}, {"Arial", "arial", "Arial"}},
      {"a family of several faces once", {"Sans", "Mono", "Sans", "Sans"}, {"Mono", "Sans"}},
      {"a prefix sorts first", {"Noto Sans", "Noto"}, {"Noto", "Noto Sans"}},
      // Lower-cased beyond ASCII: "Äb" sorts as "äb", after "äa".
      {"non-ASCII letters are lower-cased", {"Äb", "äa"}, {"äa", "Äb"}},
      // Full mapping: "İ" lower-cases to "i" and a combining dot, so it sorts
      // after "i"; the one-letter mapping would make them equal.
      {"full case mapping", {"İ", "i"}, {"i", "İ"}},
      {"compared as UTF-8 bytes", {"é", "z", "e"}, {"e", "z", "é"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sort_font_families(c.input), c.expected) << c.what;
}

// Scans only folders below a temporary home: XDG_DATA_DIRS names the
// "system" folders, and the per-user ones follow HOME and XDG_DATA_HOME.
class SystemFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable and an empty one are kept apart: the optional stays empty when there was
    // none, and TearDown then unsets it instead of writing an empty value.
    if (const char* value = std::getenv("XDG_DATA_DIRS")) saved_dirs_ = value;
    setenv("XDG_DATA_DIRS", system_share().c_str(), 1);
    // The tests copy or link real font files, so a missing package stops here with a hint rather
    // than as a puzzling copy error later.
    ASSERT_TRUE(fs::exists(kDejaVu / "DejaVuSans.ttf")) << "install fonts-dejavu-core";
  }
  void TearDown() override {
    if (saved_dirs_) {
      setenv("XDG_DATA_DIRS", saved_dirs_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_DIRS");
    }
  }

  fs::path system_share() const { return home_.root() / "system-share"; }
  fs::path system_fonts() const { return system_share() / "fonts"; }
  fs::path user_fonts() const { return home_.root() / ".local/share/fonts"; }
  fs::path dot_fonts() const { return home_.root() / ".fonts"; }

  static void install(const std::string& file, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(kDejaVu / file, folder / file);
  }

  test::TempHome home_;
  std::optional<std::string> saved_dirs_;
};

TEST_F(SystemFonts, ScansTheSystemFoldersThenThePerUserFolders) {
  // A relative entry is skipped, and the trailing slash of `/second/share/` does not show up in
  // the resulting path. The order of the variable is kept, with the per-user folders last.
  setenv("XDG_DATA_DIRS", (system_share().string() + ":relative/ignored:/second/share/").c_str(),
         1);
  EXPECT_EQ(platform::font_folders(), (std::vector<fs::path>{system_fonts(), "/second/share/fonts",
                                                             user_fonts(), dot_fonts()}));

  // With the variable unset, the two standard system folders take its place.
  unsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(platform::font_folders(),
            (std::vector<fs::path>{"/usr/local/share/fonts", "/usr/share/fonts", user_fonts(),
                                   dot_fonts()}));

  // Without a home folder there are no per-user fonts.
  unsetenv("HOME");
  // Either variable could still lead to a per-user folder, so both have to go.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(platform::font_folders(),
            (std::vector<fs::path>{"/usr/local/share/fonts", "/usr/share/fonts"}));
}

TEST_F(SystemFonts, ListsEachFamilyOfEveryFolderOnce) {
  // Regular and Bold are two faces of one family, so the face scan below reports "DejaVu Sans"
  // twice and the final list names it once.
  install("DejaVuSans.ttf", system_fonts() / "dejavu");
  install("DejaVuSans-Bold.ttf", system_fonts() / "dejavu");
  install("DejaVuSerif.ttf", user_fonts());
  fs::create_directories(dot_fonts());
  fs::create_symlink(kDejaVu / "DejaVuSansMono.ttf", dot_fonts() / "mono.ttf");
  // A file that is no font, whatever its extension, must be passed over without ending the scan.
  test::write_file(system_fonts() / "broken.ttf", "not a font");
  test::write_file(system_fonts() / "fonts.dir", "0\n");

  EXPECT_EQ(platform::font_face_families(platform::font_folders()),
            (Names{"DejaVu Sans", "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}));
  EXPECT_EQ(list_system_fonts(), Json::array({"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
}

TEST_F(SystemFonts, ReadsAFolderReachedThroughLinksOnce) {
  install("DejaVuSans.ttf", system_fonts() / "dejavu");
  // The link leads from `dejavu` back up to `fonts`, which contains `dejavu` again; a scan that
  // did not remember the folders it had read would go round in circles.
  fs::create_directory_symlink("..", system_fonts() / "dejavu/parent");
  fs::create_directories(user_fonts().parent_path());
  // The per-user folder is a second way into the same directory, so its one face must still be
  // counted once across different starting folders.
  fs::create_directory_symlink(system_fonts() / "dejavu", user_fonts());

  EXPECT_EQ(platform::font_face_families(platform::font_folders()), Names{"DejaVu Sans"});
}

TEST_F(SystemFonts, AnswersAnEmptyListWithoutFonts) {
  test::write_file(system_fonts() / "readme.txt", "no fonts here");

  // No fonts gives an empty array, not null and not an error.
  EXPECT_EQ(list_system_fonts(), Json::array());
}

TEST_F(SystemFonts, TheCommandAnswersTheFamiliesAsAJsonArray) {
  install("DejaVuSerif.ttf", dot_fonts());

  test::RunningApp app(home_.root().string());
  auto reply = app.invoke("list_system_fonts");

  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"(["DejaVu Serif"])");
}

}  // namespace
}  // namespace vantiro
