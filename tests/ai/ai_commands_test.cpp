#include <gtest/gtest.h>

#include <future>

#include "ai/actions.hpp"
#include "ai/client.hpp"
#include "ai/tags.hpp"
#include "db/database.hpp"
#include "support/in_process_app.hpp"
#include "support/log_capture.hpp"
#include "support/messages_stand_in.hpp"
#include "support/temp_home.hpp"

namespace vantiro::ai {
namespace {

using test::Answer;
using test::MessagesStandIn;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-ant-test-0123";

class AiCommands : public ::testing::Test {
 protected:
  std::string create(const std::string& title, const std::string& content) {
    auto answer = process.invoke("create_note", {{"title", title}, {"content", content}});
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value["id"];
  }
  void set_key(const Json& key) {
    ASSERT_TRUE(process.invoke("set_setting", {{"key", "anthropic_api_key"}, {"value", key}}).ok);
  }
  Answer action(const std::string& name, const std::string& id) {
    return process.invoke("ai_action", {{"action", name}, {"noteId", id}});
  }
  Answer suggest(const std::string& id) {
    return process.invoke("ai_suggest_and_set_tags", {{"noteId", id}});
  }
  Json tags_of(const std::string& id) {
    return process.invoke("get_note_tags", {{"id", id}}).value;
  }
  std::string body_of(size_t request) {
    auto raw = service.requests().at(request);
    return raw.substr(raw.find("\r\n\r\n") + 4);
  }

  test::TempHome home;
  test::InProcessApp process;
  MessagesStandIn service;
  test::ScopedEnv base{"TARNWICK_AI_BASE_URL", service.base()};
};

TEST_F(AiCommands, AvailabilityFollowsTheKey) {
  EXPECT_EQ(process.invoke("ai_available").value, false);
  set_key("  sk-1  ");
  EXPECT_EQ(process.invoke("ai_available").value, true);
  set_key(" \t ");
  EXPECT_EQ(process.invoke("ai_available").value, false);
}

TEST_F(AiCommands, AKeyLeftInTheSettingsTableCounts) {
  auto write_row = [&](const std::string& json) {
    auto conn = process.app().try_state<db::Db>()->lock();
    conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('anthropic_api_key', ?1)",
                  json);
  };
  for (const char* unusable : {"42", "null", "\"  \"", "not json"}) {
    write_row(unusable);
    EXPECT_EQ(process.invoke("ai_available").value, false) << unusable;
  }
  // A credential store that cannot take the key: the row stays and counts.
  std::filesystem::create_directories(home.config_dir());
  test::write_file(home.config_dir() / "credentials", "not a folder");
  write_row("\" sk-row \"");
  EXPECT_EQ(process.invoke("ai_available").value, true);
  std::filesystem::remove(home.config_dir() / "credentials");
  // Once the store works, the row moves into it.
  EXPECT_EQ(process.invoke("ai_available").value, true);
  EXPECT_EQ(test::read_file(home.config_dir() / "credentials" / "anthropic_api_key"), "sk-row");
  auto conn = process.app().try_state<db::Db>()->lock();
  EXPECT_FALSE(conn->query_optional<std::string>(
      "SELECT value FROM settings WHERE key = 'anthropic_api_key'",
      [](const db::Row& row) { return row.text(0); }));
}

TEST_F(AiCommands, SummarizeSendsTheNoteAndAnswersTheServiceText) {
  set_key(std::string("  ") + kKey + " ");
  auto id = create("Trip \"plan\"", "  Pack bags\nBook train  ");
  service.answer(MessagesStandIn::text("\n  - Pack\n  - Train\n"));
  auto answer = action("summarize", id);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, "- Pack\n  - Train");

  MessagesRequest expected{
      .api_key = kKey,
      .model = "claude-sonnet-4-6",
      .system =
          "You summarize personal notes. Reply with only the summary — no preamble, no headers. "
          "Use short markdown bullet points for multi-topic notes, or 2-3 plain sentences for "
          "single-topic notes. Preserve concrete details (names, dates, numbers, decisions).",
      .user_text =
          "Summarize this note:\n\n<note title=\"Trip \"plan\"\">\n  Pack bags\nBook train  "
          "\n</note>",
      .timeout = 120s,
      .max_tokens = 2048};
  EXPECT_EQ(body_of(0), request_body(expected));
  EXPECT_NE(service.requests()[0].find(std::string("\r\nx-api-key: ") + kKey + "\r\n"),
            std::string::npos);
}

TEST_F(AiCommands, ChecksRunInOrderKeyNoteContentAction) {
  auto empty = create("Empty", " \n\t\n");
  auto full = create("Full", "text");
  EXPECT_EQ(action("nonsense", empty).error(),
            "no Anthropic API key configured — add one in Settings → Cloud AI");
  set_key(kKey);
  EXPECT_EQ(action("nonsense", "missing").error(), "note missing not found");
  EXPECT_EQ(action("nonsense", empty).error(), "this note is empty — nothing to send");
  EXPECT_EQ(action("Summarize", full).error(), "unknown AI action 'Summarize'");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(process.invoke("ai_action", {{"noteId", full}}).error(),
            "invalid args `action` for command `ai_action`: command ai_action missing required key "
            "action");

  ASSERT_TRUE(process.invoke("trash_note", {{"id", full}}).ok);
  service.answer({.status = 401, .body = R"({"error":{"message":"invalid x-api-key"}})"});
  EXPECT_EQ(action("cleanup", full).error(),
            "Anthropic API key was rejected — check it in Settings → Cloud AI (invalid x-api-key)");
  EXPECT_NE(body_of(0).find("Clean up this transcript:"), std::string::npos);
}

TEST_F(AiCommands, TheDatabaseIsFreeWhileTheServiceThinks) {
  set_key(kKey);
  auto id = create("Slow", "a note");
  service.answer({.body = MessagesStandIn::text("done").body, .wait_for_release = true});
  auto pending = std::async(std::launch::async, [&] { return action("summarize", id); });
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  auto read = std::async(std::launch::async, [&] {
    return process.invoke("get_note", {{"id", id}});
  });
  bool read_finished = read.wait_for(5s) == std::future_status::ready;
  service.release();
  EXPECT_TRUE(read_finished) << "a note read waited for the AI call";
  EXPECT_EQ(pending.get().value, "done");
}

TEST_F(AiCommands, SuggestedTagsAreCleanedAndAttached) {
  set_key(kKey);
  auto id = create("Trip", "Pack bags for the work trip");
  auto other = create("Other", "x");
  ASSERT_TRUE(process.invoke("set_note_tags", {{"id", other}, {"tags", {"Work"}}}).ok);
  service.answer(MessagesStandIn::text("work, Travel-plans, #ideas,  , ##Reading , work"));
  test::LogCapture log;
  auto answer = suggest(id);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({"work", "travel-plans", "ideas", "reading", "work"}));
  EXPECT_EQ(tags_of(id), Json({"ideas", "reading", "travel-plans", "Work"}))
      << "an existing tag is reused with its own spelling";
  EXPECT_EQ(log.matching("applied 5 suggested tags").size(), 1u);
  EXPECT_NE(body_of(0).find("Suggest tags for this note:"), std::string::npos);

  service.answer(MessagesStandIn::text("#, #"));
  EXPECT_EQ(suggest(other).error(), "no usable tags in the model response");
  EXPECT_EQ(tags_of(other), Json({"Work"}));
}

TEST_F(AiCommands, TagsFromAnOlderTextAreNotAttached) {
  set_key(kKey);
  auto id = create("Trip", "first text");
  service.answer({.body = MessagesStandIn::text("travel").body, .wait_for_release = true});
  auto pending = std::async(std::launch::async, [&] { return suggest(id); });
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  std::this_thread::sleep_for(5ms);  // a save always moves updated_at on
  ASSERT_TRUE(
      process.invoke("update_note", {{"id", id}, {"title", "Trip"}, {"content", "new"}}).ok);
  service.release();
  EXPECT_EQ(pending.get().error(), "the note changed while tags were being suggested — try again");
  EXPECT_EQ(tags_of(id), Json::array());
}

TEST(SuggestedTagParsing, PiecesAreTrimmedStrippedLoweredAndBounded) {
  std::string forty(40, 'a');
  std::string two_byte_twenty;
  for (int i = 0; i < 20; ++i) two_byte_twenty += "\xC3\x89";  // É, lowered to é
  std::string two_byte_twenty_lower;
  for (int i = 0; i < 20; ++i) two_byte_twenty_lower += "\xC3\xA9";
  struct Case {
    std::string answer;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"# ideas", {" ideas"}},
      {forty + "," + forty + "a", {forty}},
      {two_byte_twenty + ",x" + two_byte_twenty, {two_byte_twenty_lower}},
      {"a,b,c,d,e,f,g,h,i,j,k,l", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"work\nhome\nideas", {"work\nhome\nideas"}},
      {",,, ,", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_suggested_tags(c.answer), c.names) << c.answer;
}

}  // namespace
}  // namespace vantiro::ai
