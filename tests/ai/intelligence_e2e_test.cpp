// Note intelligence end to end: the real executable through `POST /ipc/NAME`,
// with the AI service replaced by a stand-in on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_client.hpp"
#include "support/messages_stand_in.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

class IntelligenceEndToEnd : public ::testing::Test {
 protected:
  std::string create(const std::string& title, const std::string& content) {
    return app.ok("create_note", {{"title", title}, {"content", content}})["id"];
  }

  TempHome home;
  MessagesStandIn service;
  RunningApp app{home.root().string(), {}, {{"TARNWICK_AI_BASE_URL", service.base()}}};
};

TEST_F(IntelligenceEndToEnd, RelatedNotesAndReindexing) {
  auto garden = create("Garden", "tomatoes basil compost seedlings greenhouse");
  auto harvest = create("Harvest", "tomatoes basil compost jars");
  auto taxes = create("Taxes", "invoice accountant receipts deadline");
  EXPECT_EQ(app.ok("reindex_embeddings"), 3);

  auto related = app.ok("related_notes", {{"id", garden}});
  ASSERT_FALSE(related.empty());
  // Garden and Harvest share tomatoes, basil and compost, while Taxes has no word in common with
  // either, so Harvest must rank first.
  EXPECT_EQ(related[0]["id"], harvest);
  EXPECT_EQ(related[0]["title"], "Harvest");
  EXPECT_EQ(related[0]["preview"], "tomatoes basil compost jars");
  // Whether the unrelated note is listed at all is left open: with two results Taxes must come
  // last, with one the last result is Harvest itself.
  EXPECT_EQ(related.back()["id"], related.size() == 2 ? Json(taxes) : Json(harvest));
  EXPECT_EQ(app.ok("related_notes", {{"id", harvest}})[0]["id"], garden);
  EXPECT_EQ(app.ok("embed_note", {{"id", taxes}}), nullptr);
}

TEST_F(IntelligenceEndToEnd, AiServiceCommandsFollowTheKey) {
  auto id = create("Trip", "Pack bags\nBook the train");
  EXPECT_EQ(app.ok("ai_available"), false);
  EXPECT_EQ(app.rejection("ai_action", {{"action", "summarize"}, {"noteId", id}}),
            "no Anthropic API key configured — add one in Settings → Cloud AI");
  // The key is stored while the app runs, and the next call must already see it without a restart.
  app.ok("set_setting", {{"key", "anthropic_api_key"}, {"value", "sk-e2e"}});
  EXPECT_EQ(app.ok("ai_available"), true);

  service.answer(MessagesStandIn::text("A short trip."));
  EXPECT_EQ(app.ok("ai_action", {{"action", "summarize"}, {"noteId", id}}), "A short trip.");
  // The keyless call above must not have reached the service, or the first request would be that
  // one and lack the key header.
  auto request = service.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /v1/messages HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nx-api-key: sk-e2e\r\nanthropic-version: 2023-06-01\r\n"
                         "content-type: application/json\r\n"),
            std::string::npos)
      << request;
  auto body = request.substr(request.find("\r\n\r\n") + 4);
  // The body is compared as text, so the alphabetical order of the JSON keys is part of the
  // expectation. In the raw string `\n` stands for the two escaped characters, not a line break.
  EXPECT_TRUE(body.starts_with(
      R"({"max_tokens":2048,"messages":[{"content":"Summarize this note:\n\n<note )"
      R"(title=\"Trip\">\nPack bags\nBook the train\n</note>","role":"user"}],"model":)"
      R"("claude-sonnet-4-6","system":"You summarize personal notes. )"))
      << body;
  service.answer({.status = 401, .body = R"({"error":{"message":"invalid x-api-key"}})"});
  EXPECT_EQ(app.rejection("ai_action", {{"action", "summarize"}, {"noteId", id}}),
            "Anthropic API key was rejected — check it in Settings → Cloud AI (invalid x-api-key)");

  service.answer(MessagesStandIn::text("travel, #Packing"));
  // The reply is split at the comma, loses its `#` and is lower-cased, in the model's order;
  // reading the tags back below gives them alphabetically.
  EXPECT_EQ(app.ok("ai_suggest_and_set_tags", {{"noteId", id}}), Json({"travel", "packing"}));
  EXPECT_EQ(app.ok("get_note_tags", {{"id", id}}), Json({"packing", "travel"}));
}

TEST_F(IntelligenceEndToEnd, AutomaticTitleWithoutAKeyRenamesTheFile) {
  auto notes = home.root() / "Documents" / "Vantiro";
  // The date line is passed over and the title comes from the next one: "Call the plumber for the
  // leak" without "the" and "for" gives "Call Plumber Leak".
  auto id = create("Untitled",
                   "*Monday, January 5, 2026 · 9:05 AM*\n\nCall the plumber for the "
                   "leak\nkitchen sink\nbefore friday\n");
  EXPECT_EQ(app.ok("auto_title_note", {{"id", id}}),
            Json::parse(R"({"title":"Call Plumber Leak","relocated":null})"));
  EXPECT_TRUE(std::filesystem::exists(notes / "Call Plumber Leak.md"));
  EXPECT_FALSE(std::filesystem::exists(notes / "Untitled.md"));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace vantiro::test
