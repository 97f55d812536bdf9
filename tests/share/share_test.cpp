// Sharing a note: the recording stand-in shows what would reach the mail
// program; without a desktop portal the page is told sharing is unavailable.
#include <gtest/gtest.h>

#include <sstream>

#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

std::string rejection(const HttpReply& reply) {
  auto text = Json::parse(reply.body, nullptr, false);
  return text.is_string() ? text.get<std::string>() : reply.body;
}

TEST(ShareNote, HandsTitleAndTextOverUnchanged) {
  TempHome home;
  auto record = home.root() / "shares.jsonl";
  RunningApp app(home.root().string(), {}, {{"TARNWICK_SHARE_RECORD", record.string()}});

  const std::pair<std::string, std::string> notes[] = {
      {"Groceries", "Milk\n- eggs \"large\"\n\tand 'bread'; $(rm -rf ~)"},
      {"", ""},  // empty texts pass as they are
  };
  for (const auto& [title, text] : notes) {
    auto reply = app.invoke("share_note", {{"title", title}, {"text", text}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, "null");
  }
  std::istringstream lines(read_file(record));
  for (const auto& [title, text] : notes) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    auto shared = Json::parse(line);
    EXPECT_EQ(shared["title"], title);
    EXPECT_EQ(shared["text"], text);
  }
}

TEST(ShareNote, WithoutAPortalSharingIsUnavailable) {
  TempHome home;
  // The test's process has no session bus, so no portal answers.
  RunningApp app(home.root().string());
  auto reply = app.invoke("share_note", {{"title", "T"}, {"text", "body"}});
  EXPECT_EQ(reply.status, 422u);
  EXPECT_TRUE(rejection(reply).starts_with("Sharing isn't available: ")) << reply.body;
  EXPECT_GT(rejection(reply).size(), std::string("Sharing isn't available: ").size());
}

TEST(ShareNote, TitleAndTextAreRequired) {
  TempHome home;
  RunningApp app(home.root().string());
  auto reply = app.invoke("share_note", {{"title", "T"}});
  EXPECT_EQ(reply.status, 422u);
  EXPECT_EQ(rejection(reply),
            "invalid args `text` for command `share_note`: command share_note "
            "missing required key text");
}

}  // namespace
}  // namespace vantiro::test
