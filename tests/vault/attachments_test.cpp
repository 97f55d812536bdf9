// Saving images and moving a note's attachment folder when its title changes.
#include "vault/attachments.hpp"

#include <gtest/gtest.h>

#include <future>

#include "db/notes.hpp"
#include "lib/hash.hpp"
#include "support/command_harness.hpp"
#include "vault/attachment_route.hpp"

namespace vantiro::vault {
namespace {

namespace fs = std::filesystem;
using test::CommandHarness;
using test::read_file;
using test::write_file;

constexpr const char* kPngB64 = "iVBORw0KGgo=";  // the PNG signature
// The 8 bytes that kPngB64 decodes to: 12 base64 characters, one of them padding. None of them is
// a zero byte, so building the string from a literal keeps its full length.
const std::string kPngBytes = "\x89PNG\r\n\x1a\n";

// Each test gets a new harness, and with it its own database and notes folder. Notes go in by SQL,
// while images and edits go through the commands, as they would from the page.
class Attachments : public ::testing::Test {
 protected:
  // A note with a chosen id, so its tag is known.
  std::string note_with_id(const std::string& id, const std::string& title,
                           const std::string& content = "") {
    // Written straight to the table because the tag in the folder name comes from the id, and a
    // fixed id lets a test spell out the expected folder. No command runs here, so the note starts
    // without a file or an attachment folder.
    app.db().lock()->execute(
        "INSERT INTO notes (id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, 1, 1)",
        id, title, content);
    return id;
  }
  // Returns the reply unchecked so that refused saves can be tested too. On success the value is
  // the image's path relative to the notes folder, and on refusal it is the error text.
  CommandHarness::Reply save(const std::string& id, const std::string& ext = "png",
                             const std::string& data = kPngB64) {
    return app.call("save_attachment", {{"noteId", id}, {"ext", ext}, {"dataB64", data}});
  }
  Json update(const std::string& id, const std::string& title, const std::string& content) {
    return app.update_note(id, title, content);
  }
  fs::path attachments() const { return app.notes_dir() / "attachments"; }
  CommandHarness app;
};

// The folder name is the title with blanks turned into hyphens, then the first eight characters of
// the id. The extension is lowered ("PNG" gives ".png") but not normalized, so "jpeg" stays
// ".jpeg".
TEST_F(Attachments, SavesIntoTheNotesFolderFromTheTitle) {
  std::string id = note_with_id("3f2b8c1e-9a7d-4c11-b2a0-5d6e7f809a1b", "Trip to Oslo");
  auto reply = save(id, "PNG");
  ASSERT_TRUE(reply.ok) << reply.value;
  std::string path = reply.value;
  EXPECT_TRUE(path.starts_with("attachments/Trip-to-Oslo-3f2b8c1e/img-")) << path;
  EXPECT_TRUE(path.ends_with(".png")) << path;
  EXPECT_EQ(read_file(app.notes_dir() / path), kPngBytes);

  std::string jpeg = save(id, "jpeg").value;
  EXPECT_TRUE(jpeg.ends_with(".jpeg")) << jpeg;
  EXPECT_NE(jpeg, path);
}

// Some rows break several rules at once, and the error that comes back shows which check runs
// first. The first row has a missing note, a refused type and bad data, and the data error wins.
// The "bmp" row with empty data shows that the type is checked before emptiness.
TEST_F(Attachments, ChecksRunInTheirOrder) {
  std::string id = note_with_id("aaaaaaaa-0000-4000-8000-000000000000", "Note");
  struct Case {
    std::string note, ext, data, error;
  };
  // "QR==" has the right length but is not canonical. Two symbols carry 12 bits for one byte, and
  // the 4 spare bits must be zero; "R" is 17, binary 010001, which leaves 0001. The error names it
  // by its character code, 82. "QQ" fails for its missing padding instead.
  const Case cases[] = {
      {"missing", "svg", "QR==", "bad image data: Invalid last symbol 82, offset 1."},
      {"missing", "png", kPngB64, "note missing not found"},
      {id, "svg", kPngB64, "unsupported image type \u2014 use png, jpg, gif or webp"},
      {id, " png", kPngB64, "unsupported image type \u2014 use png, jpg, gif or webp"},
      {id, "bmp", "", "unsupported image type \u2014 use png, jpg, gif or webp"},
      {id, "png", "", "empty image"},
      {id, "png", "QQ", "bad image data: Invalid padding"},
  };
  for (const auto& c : cases) {
    auto reply = save(c.note, c.ext, c.data);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.error) << c.ext << " " << c.data;
  }
  // A refused save must not leave even an empty attachments folder behind.
  EXPECT_FALSE(fs::exists(attachments()));
}

TEST_F(Attachments, SizeLimitIsTenMebibytes) {
  std::string id = note_with_id("bbbbbbbb-0000-4000-8000-000000000000", "Big");
  // 10,485,760 bytes = 3,495,253 groups of three plus one byte.
  std::string at_limit = std::string(kMaxImageBytes / 3 * 4, 'A') + "AA==";
  EXPECT_TRUE(save(id, "gif", at_limit).ok);
  // "AAA=" holds two bytes where "AA==" holds one, so this image is 10,485,761 bytes, one past the
  // limit. The limit itself is still accepted.
  std::string over = std::string(kMaxImageBytes / 3 * 4, 'A') + "AAA=";
  EXPECT_EQ(save(id, "gif", over).value,
            "image is larger than 10 MB \u2014 resize it and try again");
}

TEST_F(Attachments, TitleChangeMovesTheFolderAndRewritesLinks) {
  std::string id = note_with_id("3f2b8c1e-9a7d-4c11-b2a0-5d6e7f809a1b", "Trip");
  std::string image = save(id).value;
  // Two real links, then plain text that starts like the folder's path but goes on with "X" where
  // the slash would be. The rewrite has to change both links and leave that text alone.
  std::string content = "![a](" + image + ") and ![b](" + image + ") attachments/Trip-3f2b8c1eX";
  update(id, "Trip", content);

  Json same = update(id, "Trip!", content);  // same folder name
  EXPECT_EQ(same["relocated"], nullptr);

  Json moved = update(id, "Holiday", content);
  std::string expected = content;
  // The search text ends in a slash, so the "…1eX" text never matches. It is 26 characters long:
  // 12 for "attachments/", 13 for the folder name and 1 for the slash. The replacement does not
  // contain the search text, so the loop ends.
  for (size_t pos; (pos = expected.find("attachments/Trip-3f2b8c1e/")) != std::string::npos;) {
    expected.replace(pos, 26, "attachments/Holiday-3f2b8c1e/");
  }
  // The hash is that of the rewritten text, not of the text that was sent, because the rewritten
  // one is what the note now holds.
  EXPECT_EQ(moved["relocated"], Json({{"from", "Trip-3f2b8c1e"},
                                      {"to", "Holiday-3f2b8c1e"},
                                      {"content_hash", sha256_hex(expected)}}));
  Json note = app.ok("get_note", {{"id", id}});
  EXPECT_EQ(note["content"], expected);
  EXPECT_EQ(note["updated_at"], moved["updated_at"]);
  EXPECT_FALSE(fs::exists(attachments() / "Trip-3f2b8c1e"));
  // Only the folder part of the path changes; the image keeps its file name.
  std::string new_image = image;
  new_image.replace(0, 26, "attachments/Holiday-3f2b8c1e/");
  EXPECT_EQ(read_file(app.notes_dir() / new_image), kPngBytes);
  EXPECT_EQ(read_file(app.notes_dir() / "Holiday.md"), expected);  // the mirror has the new links
}

// The page names the version a save was made from. After a rename rewrote the
// image links, the relocation's hash is that version: a save made from it is
// no outside change, while one made from the text before the rewrite still is.
TEST_F(Attachments, SaveMadeFromTheRewrittenVersionMakesNoConflictCopy) {
  std::string id = note_with_id("abababab-9a7d-4c11-b2a0-5d6e7f809a1b", "Untitled");
  // An "Untitled" note has no slug, so the image lands in a folder named by the tag alone. The
  // rename to "Shopping" then gives a different folder name and forces a move.
  std::string image = save(id).value;
  std::string typed = "![x](" + image + ")\n\nmore";
  // The note was inserted with empty content, so the hash of the empty string is the version this
  // first save starts from.
  Json renamed =
      app.ok("update_note",
             {{"id", id}, {"title", "Shopping"}, {"content", typed}, {"baseHash", sha256_hex("")}});
  ASSERT_TRUE(renamed["relocated"].is_object()) << renamed;
  std::string stored = app.ok("get_note", {{"id", id}})["content"];
  EXPECT_EQ(renamed["relocated"]["content_hash"], sha256_hex(stored));

  std::string rewritten_base = renamed["relocated"]["content_hash"];
  Json next = app.ok("update_note", {{"id", id},
                                     {"title", "Shopping"},
                                     {"content", stored + " and more"},
                                     {"baseHash", rewritten_base}});
  EXPECT_EQ(next["conflict_copy"], nullptr);

  // The typed text still has the old image links and was replaced by the rewritten text, so its
  // hash no longer names the stored version.
  Json stale = app.ok("update_note", {{"id", id},
                                      {"title", "Shopping"},
                                      {"content", typed + " again"},
                                      {"baseHash", sha256_hex(typed)}});
  EXPECT_TRUE(stale["conflict_copy"].is_string()) << stale;
}

TEST_F(Attachments, NoteWithoutImagesHasNothingToMove) {
  std::string id = note_with_id("cccccccc-0000-4000-8000-000000000000", "Before");
  EXPECT_EQ(update(id, "After", "")["relocated"], nullptr);
  EXPECT_FALSE(fs::exists(attachments()));
}

// Both ids start with the same eight characters, so the tag cannot tell which note owns the
// folder. The folder stays where it is, and the link in the text keeps working because it is not
// rewritten either.
TEST_F(Attachments, FolderOfANoteSharingTheTagIsNotMoved) {
  std::string first = note_with_id("dddddddd-0000-4000-8000-000000000001", "First");
  note_with_id("dddddddd-0000-4000-8000-000000000002", "Second");
  std::string image = save(first).value;
  EXPECT_EQ(update(first, "Renamed", "![x](" + image + ")")["relocated"], nullptr);
  EXPECT_EQ(read_file(app.notes_dir() / image), kPngBytes);
}

TEST_F(Attachments, BlockedMoveChangesNothing) {
  std::string id = note_with_id("eeeeeeee-0000-4000-8000-000000000000", "Old");
  std::string image = save(id).value;
  // The folder that the new title calls for already exists with a file in it. Moving there would
  // mix two folders, so the old folder, its image and the links stay as they were, while the save
  // itself goes through.
  write_file(attachments() / "New-eeeeeeee" / "other.png", "occupied");
  std::string content = "![x](" + image + ")";
  EXPECT_EQ(update(id, "New", content)["relocated"], nullptr);
  EXPECT_EQ(app.ok("get_note", {{"id", id}})["content"], content);
  EXPECT_EQ(read_file(app.notes_dir() / image), kPngBytes);
}

TEST_F(Attachments, ImageSavedBeforeARenameGoesToTheOlderFolder) {
  std::string id = note_with_id("ffffffff-0000-4000-8000-000000000000", "Old");
  save(id);
  // Changing the title by SQL skips the move that the update command would make. The next save
  // must then find the existing folder by its tag rather than start a second one under the new
  // title.
  app.db().lock()->execute("UPDATE notes SET title = 'New' WHERE id = ?1", id);
  EXPECT_TRUE(std::string(save(id).value).starts_with("attachments/Old-ffffffff/"));
}

class AttachmentRoute : public Attachments {
 protected:
  // Calls the handler directly with the still encoded path, so no server is involved.
  shell::HttpAnswer get(const std::string& encoded) {
    return handle_attachment_request(app.app(), encoded);
  }
};

TEST_F(AttachmentRoute, ServesASavedImageByItsEncodedPath) {
  std::string id = note_with_id("3f2b8c1e-9a7d-4c11-b2a0-5d6e7f809a1b", "Trip");
  std::string path = save(id).value;
  std::string encoded = path;
  for (size_t pos; (pos = encoded.find('/')) != std::string::npos;) encoded.replace(pos, 1, "%2F");
  auto answer = get(encoded);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "image/png");
  EXPECT_EQ(answer.body, kPngBytes);
  EXPECT_EQ(get("//" + path).status, 200u);  // every leading "/" goes
}

TEST_F(AttachmentRoute, BackslashesSeparateFoldersAndAnyPageMayReadTheImage) {
  write_file(app.notes_dir() / "attachments/n/ok.png", "ok");
  // The last path holds one real backslash followed by the letter n, since the literal escapes it,
  // and mixes both separators without any percent encoding.
  for (const std::string path :
       {"attachments%2Fn%2Fok.png", "attachments%5Cn%5Cok.png", "attachments\\n/ok.png"}) {
    auto answer = get(path);
    EXPECT_EQ(answer.status, 200u) << path;
    EXPECT_EQ(answer.body, "ok") << path;
    ASSERT_EQ(answer.headers.size(), 1u) << path;
    EXPECT_EQ(answer.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(answer.headers[0].second, "*");
  }
}

TEST_F(AttachmentRoute, AnswersWhileTheDatabaseIsBusyAndFollowsAFolderChange) {
  write_file(app.notes_dir() / "attachments/n/ok.png", "first");
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its thread, so if the route did wait for the database, destroying the future while the lock is
  // held would hang the test instead of failing it.
  std::future<shell::HttpAnswer> answer;
  std::future_status status;
  {
    // A long reconciliation pass holds the database; the route must not wait.
    auto held = app.db().lock();
    // The async policy forces a separate thread; a deferred call would not run during wait_for.
    answer = std::async(std::launch::async, [this] { return get("attachments/n/ok.png"); });
    status = answer.wait_for(std::chrono::seconds(20));
  }
  ASSERT_EQ(status, std::future_status::ready) << "the route waited for the database";
  EXPECT_EQ(answer.get().body, "first");
  fs::path moved = app.home().root() / "elsewhere";
  // The same request path must now be read from the new folder, so the route may not keep the
  // folder it used before.
  app.ok("set_notes_dir", {{"dir", moved.string()}});
  write_file(moved / "attachments/n/ok.png", "second");
  EXPECT_EQ(get("attachments/n/ok.png").body, "second");
}

TEST_F(AttachmentRoute, ContentTypeByExtension) {
  EXPECT_EQ(attachment_content_type("a/b.PNG"), "image/png");
  EXPECT_EQ(attachment_content_type("b.JpEg"), "image/jpeg");
  EXPECT_EQ(attachment_content_type("b.gif"), "image/gif");
  EXPECT_EQ(attachment_content_type("b.webp"), "image/webp");
  EXPECT_EQ(attachment_content_type("b.html"), "application/octet-stream");
  EXPECT_EQ(attachment_content_type("png"), "image/png");  // no dot: the whole path
}

TEST_F(AttachmentRoute, RefusesEverythingOutsideTheNotesFolder) {
  fs::path notes = app.notes_dir();
  write_file(notes / "attachments/n/ok.png", "ok");
  write_file(notes / "attachments/n/100%zz.png", "percent");
  write_file(app.home().root() / "secret.txt", "secret");
  fs::create_symlink(app.home().root() / "secret.txt", notes / "attachments/n/link.png");
  fs::create_directory_symlink(app.home().root(), notes / "attachments/home");
  EXPECT_EQ(get("attachments/n/100%zz.png").body, "percent");  // "%zz" is kept as is

  // Dots are refused even where the path would resolve inside the folder, as in "n/../n/ok.png" or
  // "ok..png". The "%00" row would read as the existing "ok.png" if the name were cut at the zero
  // byte. The two rows through links name files that exist, but outside the notes folder.
  const std::string refused[] = {
      "",
      "%2F",
      "attachments/n/../n/ok.png",
      "attachments/n/ok..png",
      "..%2Fsecret.txt",
      "C:%5Cwindows%5Cx.png",
      "%5C%5Cserver%5Cshare%5Cx.png",
      "attachments/n/ok.png%00.txt",
      "attachments/n/missing.png",
      "attachments/n",
      "attachments/n/link.png",
      "attachments/home/secret.txt",
      (app.home().root() / "secret.txt").string(),
  };
  for (const auto& path : refused) {
    auto answer = get(path);
    // Refused and missing paths get the same empty 404, so the answer does not tell which of the
    // two it was.
    EXPECT_EQ(answer.status, 404u) << path;
    EXPECT_EQ(answer.body, "") << path;
  }
}

}  // namespace
}  // namespace vantiro::vault
