// A note file that is a symbolic link: the mirror writes where the link
// leads, as a plain write would, and the link stays a link.
#include <gtest/gtest.h>

#include "support/command_harness.hpp"
#include "vault/mirror.hpp"

namespace vantiro::vault {
namespace {

namespace fs = std::filesystem;
using test::files_below;
using test::read_file;
using test::write_file;
using Files = std::vector<std::string>;

struct LinkCase {
  const char* name;
  // Turns `link` into a link (or chain of links) whose final target is `target`.
  void (*make)(const fs::path& link, const fs::path& target);
};

void PrintTo(const LinkCase& link_case, std::ostream* out) {
  *out << link_case.name;
}

void relative_link(const fs::path& link, const fs::path& target) {
  fs::create_symlink(target.lexically_relative(link.parent_path()), link);
}
void absolute_link(const fs::path& link, const fs::path& target) {
  fs::create_symlink(target, link);
}
void chain_of_links(const fs::path& link, const fs::path& target) {
  fs::path middle = link.parent_path() / "sub" / "middle";
  fs::create_symlink("target.md", middle);
  fs::create_symlink("sub/middle", link);
  ASSERT_EQ(middle.parent_path() / "target.md", target);
}

class LinkedNoteFile : public ::testing::TestWithParam<LinkCase> {
 protected:
  // Note "link" whose file link.md leads to sub/target.md, which holds
  // the note's text.
  std::string linked_note(const std::string& text) {
    std::string id = app.create_note("link", text);
    write_file(target(), text);
    fs::remove(link());
    GetParam().make(link(), target());
    return id;
  }
  fs::path link() const { return app.notes_dir() / "link.md"; }
  fs::path target() const { return app.notes_dir() / "sub" / "target.md"; }
  test::CommandHarness app;
};

TEST_P(LinkedNoteFile, SavesGoThroughTheLinkAndTheLinkStays) {
  std::string id = linked_note("first");
  // The first start re-mirrors every note, though nobody edited this one.
  remirror_all(app.app());
  EXPECT_TRUE(fs::is_symlink(link()));
  EXPECT_EQ(read_file(target()), "first");

  for (std::string text : {"second", "third, longer than the second"}) {
    app.update_note(id, "link", text);
    EXPECT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(fs::canonical(link()), fs::canonical(target()));
    EXPECT_EQ(read_file(target()), text);
  }
  remirror_all(app.app());
  EXPECT_TRUE(fs::is_symlink(link()));
  // No temporary file or copy was left beside either end.
  Files files = files_below(app.notes_dir());
  Files expected = {"link.md", "sub/target.md"};
  if (std::string(GetParam().name) == "chain") expected.insert(expected.begin() + 1, "sub/middle");
  EXPECT_EQ(files, expected);
}

TEST_P(LinkedNoteFile, OutsideEditOfTheTargetIsKeptBesideIt) {
  std::string id = linked_note("mine");
  write_file(target(), "edited outside through the target");
  app.update_note(id, "link", "saved in the app");
  EXPECT_TRUE(fs::is_symlink(link()));
  EXPECT_EQ(read_file(target()), "saved in the app");
  Files in_sub = files_below(app.notes_dir() / "sub");
  std::string copy;
  for (const auto& file : in_sub) {
    if (file.starts_with("target (conflict ")) copy = file;
  }
  ASSERT_FALSE(copy.empty()) << ::testing::PrintToString(in_sub);
  EXPECT_EQ(read_file(app.notes_dir() / "sub" / copy), "edited outside through the target");
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedNoteFile,
                         ::testing::Values(LinkCase{"relative", relative_link},
                                           LinkCase{"absolute", absolute_link},
                                           LinkCase{"chain", chain_of_links}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkedNoteFileDangling, AWriteCreatesTheMissingTarget) {
  test::CommandHarness app;
  std::string id = app.create_note("link", "text");
  fs::path link = app.notes_dir() / "link.md";
  fs::remove(link);
  fs::create_directories(app.notes_dir() / "sub");
  fs::create_symlink("sub/new.md", link);
  app.update_note(id, "link", "written through");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(app.notes_dir() / "sub" / "new.md"), "written through");
}

}  // namespace
}  // namespace vantiro::vault
