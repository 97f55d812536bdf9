#include <gtest/gtest.h>

#include <future>

#include "db/database.hpp"
#include "support/in_process_app.hpp"
#include "support/messages_stand_in.hpp"
#include "support/temp_home.hpp"

namespace vantiro::title {
namespace {

using test::Answer;
using test::MessagesStandIn;
using namespace std::chrono_literals;

// A note as the editor starts it: the date-stamp header, a rule, the body.
const std::string kDatedNote =
    "**Friday, 7 June 2024**\n\n---\n\n## Groceries for the weekend\n- apples\n- bread\n";

class AutoTitles : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string create(const std::string& content, const Json& title = "Untitled") {
    auto answer = process.invoke("create_note", {{"title", title}, {"content", content}});
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value["id"];
  }
  Json note(const std::string& id) { return process.invoke("get_note", {{"id", id}}).value; }
  // Returns the whole answer, because the tests tell an error from a successful null.
  Answer auto_title(const std::string& id) {
    return process.invoke("auto_title_note", {{"id", id}});
  }
  std::filesystem::path notes_dir() const { return home.root() / "Documents" / "Vantiro"; }
  void set_key() {
    ASSERT_TRUE(
        process.invoke("set_setting", {{"key", "anthropic_api_key"}, {"value", "sk-title"}}).ok);
  }

  // Order matters. The home comes first so that the app starts with the redirected folders, and it
  // is destroyed last, after the app has gone. `base` needs the service's address, and it is set
  // after the app is built, so the app has to read that variable later than its own construction.
  test::TempHome home;
  test::InProcessApp process;
  MessagesStandIn service;
  test::ScopedEnv base{"TARNWICK_AI_BASE_URL", service.base()};
};

TEST_F(AutoTitles, WithoutAKeyTheLocalTitleRenamesTheNoteAndItsFile) {
  auto id = create(kDatedNote);
  auto before = note(id);
  ASSERT_TRUE(std::filesystem::exists(notes_dir() / "Untitled.md"));

  auto answer = auto_title(id);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(dump_json(answer.value), R"({"title":"Groceries Weekend","relocated":null})");
  auto after = note(id);
  EXPECT_EQ(after["title"], "Groceries Weekend");
  // Automatic naming does not count as an edit, nor as a title chosen by the user.
  EXPECT_EQ(after["updated_at"], before["updated_at"]);
  EXPECT_EQ(after["user_titled"], false);
  EXPECT_TRUE(std::filesystem::exists(notes_dir() / "Groceries Weekend.md"));
  EXPECT_FALSE(std::filesystem::exists(notes_dir() / "Untitled.md"));
  EXPECT_EQ(test::read_file(notes_dir() / "Groceries Weekend.md"), kDatedNote);
  EXPECT_TRUE(service.requests().empty());

  EXPECT_TRUE(auto_title(id).value.is_null()) << "the same title again changes nothing";
}

TEST_F(AutoTitles, NotesThatMayNotOrCannotBeNamedAreLeftAlone) {
  // The first two notes share a body, so they differ only in having a title of their own and in
  // being in the trash. The others have only two lines, nothing but a date, and no words at all.
  auto titled = create("Some words here\nmore\nlines", "My own title");
  auto trashed = create("Some words here\nmore\nlines");
  ASSERT_TRUE(process.invoke("trash_note", {{"id", trashed}}).ok);
  auto short_note = create("Just a few words\nhere");
  auto heading_only = create("Friday, 7 June 2024\n\n\n");
  auto wordless = create("--- \n*** \n!!!\n");
  for (const auto& id : {titled, trashed, short_note, heading_only, wordless}) {
    auto answer = auto_title(id);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null()) << id;
  }
  EXPECT_EQ(note(titled)["title"], "My own title");
  EXPECT_EQ(note(trashed)["title"], "Untitled");
  // An unknown id is an error, unlike the notes above, which succeed with null.
  EXPECT_EQ(auto_title("nope").error(), "note nope not found");
}

TEST_F(AutoTitles, WithAKeyTheServiceNamesTheNoteFromTheBodyAlone) {
  set_key();
  auto id = create(kDatedNote);
  // The curly quotes and the final period must be gone from the title.
  service.answer(MessagesStandIn::text("\u201CQuarterly Budget Review.\u201D"));
  auto answer = auto_title(id);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["title"], "Quarterly Budget Review");
  ASSERT_EQ(service.requests().size(), 1u);
  auto request = service.requests()[0];
  // The 4 skips the blank line that ends the headers.
  auto body = Json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(body["max_tokens"], 32);
  // The date line and the rule are left out, and the trailing newline is trimmed.
  EXPECT_EQ(body["messages"][0]["content"],
            "Name this note:\n\n## Groceries for the weekend\n- apples\n- bread");
  EXPECT_EQ(body["system"],
            "You name personal notes. Reply with only a 2-3 word title for the note — no quotes, "
            "no trailing punctuation, no explanations.");
}

TEST_F(AutoTitles, UnusableOrFailedCloudTitlesFallBackToTheLocalOne) {
  set_key();
  // The first three replies arrive intact but are refused as titles: five words, 49 characters
  // without a space, and a line break. The last two are a server error and a dropped connection.
  const MessagesStandIn::Reply replies[] = {
      MessagesStandIn::text("One two three four five"),
      MessagesStandIn::text(std::string(49, 'x')),
      MessagesStandIn::text("Budget\nReview"),
      {.status = 500, .body = "down"},
      {.body = "", .drop = true},
  };
  for (const auto& reply : replies) {
    // Each reply needs a fresh note, because giving a note the title it already has answers null.
    auto id = create(kDatedNote);
    service.answer(reply);
    auto answer = auto_title(id);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["title"], "Groceries Weekend") << reply.body;
  }
}

TEST_F(AutoTitles, ACloudTitleNeverNamesAFileOutsideTheNotesFolder) {
  set_key();
  auto id = create(kDatedNote);
  service.answer(MessagesStandIn::text("../../escaped"));
  auto answer = auto_title(id);
  ASSERT_TRUE(answer.ok) << answer.error();
  // The title keeps its slashes; only the file name must lose them.
  EXPECT_EQ(answer.value["title"], "../../escaped");
  auto files = test::files_below(notes_dir());
  ASSERT_EQ(files.size(), 1u);
  // Paths are relative to the notes folder, so no slash means the file lies directly in it. The
  // two checks at the end look where "../../" and "../" would have led.
  EXPECT_EQ(files[0].find('/'), std::string::npos) << files[0];
  EXPECT_TRUE(files[0].ends_with("escaped.md")) << files[0];
  EXPECT_FALSE(std::filesystem::exists(home.root() / "escaped.md"));
  EXPECT_FALSE(std::filesystem::exists(home.root() / "Documents" / "escaped.md"));
}

TEST_F(AutoTitles, ANoteSavedDuringTheCloudCallKeepsItsNewState) {
  set_key();
  auto id = create(kDatedNote);
  service.answer({.body = MessagesStandIn::text("Old Text Title").body, .wait_for_release = true});
  // Runs on its own thread, since the command cannot finish until the reply is released.
  auto pending = std::async(std::launch::async, [&] { return auto_title(id); });
  // From here the request is known to have arrived, so the save below falls within the call.
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  std::this_thread::sleep_for(5ms);
  // The title stays "Untitled", so comparing titles alone would not reveal this save.
  auto saved = process.invoke("update_note",
                              {{"id", id}, {"title", "Untitled"}, {"content", "Something else"}});
  // Released before the assertion: a failed ASSERT returns early, and the future's destructor
  // would then wait for a command that never gets its reply.
  service.release();
  ASSERT_TRUE(saved.ok) << saved.error() << " (the database was held during the call)";
  auto answer = pending.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(note(id)["title"], "Untitled");
}

TEST_F(AutoTitles, ANoteTitledByTheUserMeanwhileIsNotRenamed) {
  set_key();
  auto id = create(kDatedNote);
  service.answer({.body = MessagesStandIn::text("Cloud Title").body, .wait_for_release = true});
  auto pending = std::async(std::launch::async, [&] { return auto_title(id); });
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  // Changes only the user-titled mark, not the title or content, and that alone must stop the
  // renaming.
  ASSERT_TRUE(process.invoke("set_note_user_titled", {{"id", id}, {"userTitled", true}}).ok);
  service.release();
  EXPECT_TRUE(pending.get().value.is_null());
  EXPECT_EQ(note(id)["title"], "Untitled");
}

}  // namespace
}  // namespace vantiro::title
