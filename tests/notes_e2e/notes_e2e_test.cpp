// The note store end to end: the real executable, `POST /ipc/NAME` and
// `GET /attachment/PATH`, and the files it leaves in the notes folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/hash.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;

// Each test starts its own application on an empty temporary home and talks to it over HTTP only.
// Results are checked through replies and through the files in the notes folder, never through the
// database.
class NotesEndToEnd : public ::testing::Test {
 protected:
  // The path goes into the request line as given, so the caller does the percent-encoding and can
  // send forms that a URL builder would tidy away.
  HttpReply get_attachment(const std::string& path) {
    HttpRequest request;
    request.target = "/attachment/" + path;
    request.headers["Authorization"] = "Bearer " + app.token();
    return http_request(app.port(), request);
  }
  std::vector<std::string> files() { return files_below(notes); }
  std::vector<std::string> titles(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["title"]);
    return out;
  }

  // The start-up reconciliation runs beside the first commands; a test that
  // edits files outside waits for it, so its edits meet the pass it means.
  void wait_for_startup_sync() {
    // Polls the log every 20 ms for the line that marks a finished sync. The steady clock keeps
    // the limit right if the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(home.log_dir() / "tarnwick.log").find("notes mirror: synced") !=
          std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the start-up sync did not finish";
  }

  // Declaration order matters: `app` and `notes` are initialised from `home`, and on teardown the
  // application goes before the folder it runs on.
  TempHome home;
  RunningApp app{home.root().string()};
  fs::path notes = home.root() / "Documents" / "Vantiro";
};

TEST_F(NotesEndToEnd, NotesAreSavedLinkedSearchedPinnedAndTagged) {
  std::string alpha = app.ok("create_note", {{"title", "Alpha"}, {"content", "first"}})["id"];
  std::string source = app.ok("create_note", {{"title", "Source"}})["id"];
  std::string plan = app.ok("create_note", {{"title", "Plan"}, {"content", "one"}})["id"];
  std::string plan2 = app.ok("create_note", {{"title", "Plan"}, {"content", "two"}})["id"];

  // The link target matches "Alpha" regardless of case, and the text after the bar is only a
  // label. A link to a title that does not exist is saved as it stands and gives no backlink.
  Json saved = app.ok("update_note", {{"id", source},
                                      {"title", "Source"},
                                      {"content", "See [[alpha|the first]] and [[Nobody]]\n"}});
  EXPECT_EQ(saved["relocated"], nullptr);
  EXPECT_EQ(titles(app.ok("get_backlinks", {{"id", alpha}})), std::vector<std::string>{"Source"});
  EXPECT_EQ(app.ok("resolve_wikilink", {{"title", "ALPHA"}}), alpha);
  EXPECT_EQ(app.ok("resolve_wikilink", {{"title", "Nobody"}}), nullptr);

  app.ok("set_note_pinned", {{"id", plan2}, {"pinned", true}});
  // The pinned note leads; the others follow with the latest change first, so Source, saved after
  // both Plans were created, comes before the older Plan.
  EXPECT_EQ(titles(app.ok("list_notes")),
            (std::vector<std::string>{"Plan", "Source", "Plan", "Alpha"}));
  EXPECT_EQ(app.ok("list_notes")[0]["id"], plan2);
  // Source matches by its content and Alpha by its title.
  EXPECT_EQ(titles(app.ok("search_notes", {{"query", "ALPHA"}})),
            (std::vector<std::string>{"Source", "Alpha"}));

  // The leading "#" is dropped and "work" counts as the same tag as "Work", whose spelling came
  // first. The reply is sorted, hence Ideas before Work.
  app.ok("set_note_tags", {{"id", alpha}, {"tags", {"#Work", "work", "Ideas"}}});
  EXPECT_EQ(app.ok("get_note_tags", {{"id", alpha}}), Json({"Ideas", "Work"}));
  EXPECT_EQ(app.ok("list_note_titles").size(), 4u);
  EXPECT_EQ(app.rejection("update_note", {{"id", "nope"}, {"title", "t"}, {"content", "c"}}),
            "database error: Query returned no rows");

  // The second "Plan" got a numbered file name. It sorts first because a space comes before a dot.
  EXPECT_EQ(files(), (std::vector<std::string>{"Alpha.md", "Plan (2).md", "Plan.md", "Source.md"}));
  EXPECT_EQ(read_file(notes / "Source.md"), "See [[alpha|the first]] and [[Nobody]]\n");
  EXPECT_EQ(read_file(notes / "Plan.md"), "one");
  EXPECT_EQ(read_file(notes / "Plan (2).md"), "two");
  (void)plan;
}

TEST_F(NotesEndToEnd, RenameMovesFileAndImagesAndTheRouteServesThem) {
  std::string id = app.ok("create_note", {{"title", "Trip"}})["id"];
  std::string image =
      app.ok("save_attachment", {{"noteId", id}, {"ext", "png"}, {"dataB64", "iVBORw0KGgo="}});
  // The image folder is named after the title plus the first eight characters of the note id, so a
  // rename changes the first part only.
  std::string tag = id.substr(0, 8);
  EXPECT_TRUE(image.starts_with("attachments/Trip-" + tag + "/")) << image;
  app.ok("update_note", {{"id", id}, {"title", "Trip"}, {"content", "![x](" + image + ")"}});

  Json saved =
      app.ok("update_note", {{"id", id}, {"title", "Oslo"}, {"content", "![x](" + image + ")"}});
  // "attachments/" is 12 characters long, so the search from 12 finds the slash after the note's
  // own folder. What follows, the image's file name, must survive the rename.
  std::string moved = "attachments/Oslo-" + tag + image.substr(image.find('/', 12));
  // The hash is that of the text after its image links were rewritten, not of the text the request
  // sent.
  EXPECT_EQ(saved["relocated"], Json({{"from", "Trip-" + tag},
                                      {"to", "Oslo-" + tag},
                                      {"content_hash", sha256_hex("![x](" + moved + ")")}}));
  EXPECT_EQ(read_file(notes / "Oslo.md"), "![x](" + moved + ")");
  EXPECT_FALSE(fs::exists(notes / "Trip.md"));
  EXPECT_EQ(app.ok("get_note", {{"id", id}})["content"], "![x](" + moved + ")");

  std::string encoded = moved;
  // Ends because the replacement contains no slash. The route has to decode the path before it can
  // find the image.
  for (size_t pos; (pos = encoded.find('/')) != std::string::npos;) encoded.replace(pos, 1, "%2F");
  HttpReply served = get_attachment(encoded);
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(served.headers["content-type"], "image/png");
  EXPECT_EQ(served.headers["x-content-type-options"], "nosniff");
  EXPECT_TRUE(served.headers["content-security-policy"].starts_with("sandbox"));
  EXPECT_EQ(served.headers["access-control-allow-origin"], "*");

  // The home root is two levels above the notes folder, so the first two paths name a file that
  // does exist: their 404 shows a refusal, not a missing file. "attachments" is a folder, and it
  // gets the same empty reply as a missing image.
  write_file(home.root() / "secret.png", "secret");
  for (std::string path : {"..%2F..%2Fsecret.png", "%2E%2E/%2E%2E/secret.png", "attachments",
                           "C:%5Csecret.png", "missing.png"}) {
    HttpReply refused = get_attachment(path);
    EXPECT_EQ(refused.status, 404u) << path;
    EXPECT_EQ(refused.body, "") << path;
  }
}

TEST_F(NotesEndToEnd, UnreconciledOutsideEditIsNeverLost) {
  wait_for_startup_sync();
  std::string id = app.ok("create_note", {{"title", "Plan"}, {"content", "app text"}})["id"];
  write_file(notes / "Plan.md", "typed in another editor");
  // No pass has read the outside text yet, so this save meets a file that is not what the app last
  // wrote and must set it aside as a conflict copy. The rename that follows must neither lose that
  // copy nor make another.
  app.ok("update_note", {{"id", id}, {"title", "Plan"}, {"content", "app text, saved"}});
  app.ok("update_note", {{"id", id}, {"title", "Renamed"}, {"content", "app text, saved"}});

  std::vector<std::string> found = files();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].starts_with("Plan (conflict ")) << found[0];
  EXPECT_EQ(read_file(notes / found[0]), "typed in another editor");
  EXPECT_EQ(found[1], "Renamed.md");
  EXPECT_EQ(read_file(notes / "Renamed.md"), "app text, saved");
}

TEST_F(NotesEndToEnd, FoldersAndTrashMoveTheFiles) {
  std::string work = app.ok("create_folder", {{"name", "Work"}})["id"];
  std::string sub = app.ok("create_folder", {{"name", "Sub"}, {"parentId", work}})["id"];
  std::string id =
      app.ok("create_note", {{"title", "Plan"}, {"content", "text"}, {"folderId", sub}})["id"];
  EXPECT_EQ(read_file(notes / "Work" / "Sub" / "Plan.md"), "text");
  // Renaming the parent and then moving Sub out of it must carry the note's file along both times.
  app.ok("rename_folder", {{"id", work}, {"name", "Job"}});
  app.ok("move_folder", {{"id", sub}, {"parentId", nullptr}});
  EXPECT_EQ(files(), std::vector<std::string>{"Sub/Plan.md"});

  // The trash is flat: the file loses its folder there and regains it on restore.
  app.ok("trash_folder", {{"id", sub}});
  EXPECT_EQ(files(), std::vector<std::string>{".trash/Plan.md"});
  EXPECT_EQ(app.ok("list_trash")["folders"][0]["note_count"], 1);
  app.ok("restore_folder", {{"id", sub}});
  EXPECT_EQ(files(), std::vector<std::string>{"Sub/Plan.md"});
  app.ok("trash_note", {{"id", id}});
  EXPECT_EQ(files(), std::vector<std::string>{".trash/Plan.md"});
  // Makes the note live again so that the next trashing of Sub takes it along. Left in the trash
  // on its own, it would not be deleted with the folder.
  app.ok("restore_note", {{"id", id}});
  app.ok("trash_folder", {{"id", sub}});
  app.ok("purge_folder", {{"id", sub}});
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(app.ok("list_trash"), Json({{"notes", Json::array()}, {"folders", Json::array()}}));
}

TEST_F(NotesEndToEnd, OutsideChangesComeBackThroughReconcileNow) {
  wait_for_startup_sync();
  // Connected before the edits, so that no event of the pass is missed.
  PageSocket page(app.port(), app.token());
  std::string edited = app.ok("create_note", {{"title", "Edited"}, {"content", "v1"}})["id"];
  app.ok("create_note", {{"title", "Renamed"}, {"content", "r"}});
  app.ok("create_note", {{"title", "Deleted"}, {"content", "d"}});
  std::string conflicted = app.ok("create_note", {{"title", "Both"}, {"content", "b1"}})["id"];

  write_file(notes / "Edited.md", "v2");
  fs::rename(notes / "Renamed.md", notes / "Now.md");
  fs::remove(notes / "Deleted.md");
  write_file(notes / "Ideas" / "Fresh.md", "fresh");
  app.ok("reconcile_now");

  std::vector<Json> events;
  // Log events can arrive at any moment and are skipped, as are messages without an event name.
  // The summary event closes the pass; a receive that brings no object within ten seconds ends the
  // test.
  while (events.empty() || events.back()["event"] != "external-notes-changed") {
    Json message = page.receive(std::chrono::seconds(10));
    ASSERT_TRUE(message.is_object()) << "no external-notes-changed event";
    if (message.contains("event") && message["event"] != "log://log") events.push_back(message);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"], Json({{"noteId", edited}}));
  // A rename outside counts twice, as "Now" created and "Renamed" trashed. With Fresh created,
  // Deleted trashed and Edited imported that makes 5; the untouched "Both" does not count.
  EXPECT_EQ(events[1]["payload"], 5);  // 1 imported, 2 created, 2 trashed

  EXPECT_EQ(app.ok("get_note", {{"id", edited}})["content"], "v2");
  std::vector<std::string> live = titles(app.ok("list_notes", {{"sort", "title"}}));
  EXPECT_EQ(live, (std::vector<std::string>{"Both", "Edited", "Fresh", "Now"}));
  std::vector<std::string> trashed = titles(app.ok("list_trash")["notes"]);
  // Both were trashed by the same pass, so their order in the listing is not relied on.
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{"Deleted", "Renamed"}));
  EXPECT_EQ(app.ok("list_folders")[0]["name"], "Ideas");

  // A conflict: the app's save lands while the file holds an unread edit.
  write_file(notes / "Both.md", "typed outside");
  app.ok("update_note", {{"id", conflicted}, {"title", "Both"}, {"content", "b2"}});
  // Joins all files because the test does not fix which one holds which text, only that both
  // survive.
  std::string all;
  for (const auto& file : files()) all += read_file(notes / file) + "\n";
  EXPECT_NE(all.find("typed outside"), std::string::npos);
  EXPECT_NE(all.find("b2"), std::string::npos);
}

}  // namespace
}  // namespace vantiro::test
