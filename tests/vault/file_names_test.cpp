/*
 * Checks how titles become names on disk, using tables of inputs and expected results that need no
 * database or files. One group covers note file names, with replaced characters, trimming and the
 * byte limit; another covers attachment folder names, built from a slug of the title and a tag cut
 * from the note's id. Non-ASCII text is spelled as UTF-8 bytes, since the limits must not split a
 * character.
 */
#include "vault/file_names.hpp"

#include <gtest/gtest.h>

#include "lib/text.hpp"
#include "vault/attachments.hpp"

namespace vantiro::vault {
namespace {

TEST(SanitizeFileName, GivesSafeVisibleNames) {
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"Plan", "Plan"},
      {"a/b", "a_b"},
      {"Q: why?", "Q_ why_"},
      {"  Report.  ", "Report"},
      {"...", "Untitled"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"\ttab\n", "_tab_"},  // control characters are replaced before trimming
      {"<>:\"/\\|?*", "_________"},
      {"a\x7F"
       "b\xC2\x85"
       "c",
       "a_b_c"},
      {"../x", "_._x"},
      {".plan", "_plan"},
      {".trash", "_trash"},
      {"CON", "CON"},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE8\xA8\x98", "Caf\xC3\xA9 \xE6\x97\xA5\xE8\xA8\x98"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.expected) << c.name;
}

TEST(SanitizeFileName, CapsLongNamesOnACharacterBoundary) {
  std::string long_ascii(300, 'a');
  EXPECT_EQ(sanitize_file_name(long_ascii), std::string(kMaxNameBytes, 'a'));

  std::string long_wide;
  for (int i = 0; i < 100; ++i) long_wide += "\xE6\x97\xA5";  // 3 bytes each
  // With a limit of 200 bytes, "x" and 66 whole characters fill 199, and a 67th would need 202.
  // The result may therefore fall up to two bytes short.
  std::string capped = sanitize_file_name("x" + long_wide);
  EXPECT_LE(capped.size(), kMaxNameBytes);
  EXPECT_GE(capped.size(), kMaxNameBytes - 2);
  EXPECT_TRUE(is_valid_utf8(capped));

  // A cut that ends in full stops and blanks is trimmed again.
  std::string dotted = std::string(kMaxNameBytes - 2, 'a') + " ..b";
  // The cut after 200 bytes leaves 198 letters and " .", which trimming removes.
  EXPECT_EQ(sanitize_file_name(dotted), std::string(kMaxNameBytes - 2, 'a'));
}

TEST(FileStem, DropsTheLastExtensionOnly) {
  EXPECT_EQ(file_stem("Plan.md"), "Plan");
  EXPECT_EQ(file_stem("a.b.md"), "a.b");
  EXPECT_EQ(file_stem("noext"), "noext");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
}

TEST(AttachmentDirName, SlugOfTheTitleThenTheIdTag) {
  const std::string id = "3f2b8c1e-9a7d-4c11-b2a0-5d6e7f809a1b";
  EXPECT_EQ(note_id_tag(id), "3f2b8c1e");
  // Separators are dropped and letters lowered before the first eight characters are taken.
  EXPECT_EQ(note_id_tag("AB-cd_EF12345"), "abcdef12");
  struct Case {
    std::string title, expected;
  };
  const Case cases[] = {
      {"Trip to Oslo", "Trip-to-Oslo-3f2b8c1e"},
      {"Untitled", "3f2b8c1e"},
      {"untitled", "3f2b8c1e"},
      {"!!!", "3f2b8c1e"},
      {"", "3f2b8c1e"},
      {"Caf\xC3\xA9 au lait", "Caf\xC3\xA9-au-lait-3f2b8c1e"},
      {"a - b", "a-b-3f2b8c1e"},
      {"Notes: May/June", "Notes-May-June-3f2b8c1e"},
      {"\xE2\x85\xA2 \xC2\xBD x", "\xE2\x85\xA2-\xC2\xBD-x-3f2b8c1e"},  // Nl and No count
      {std::string(50, 'Q'), std::string(40, 'Q') + "-3f2b8c1e"},
      {"Trip!", "Trip-3f2b8c1e"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_dir_name(c.title, id), c.expected) << c.title;
}

}  // namespace
}  // namespace vantiro::vault
