// The page's desktop services (dialogs, clipboard, opener) as the main window
// calls them, through the recording stand-in; and what a headless run answers.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

std::string rejection(const HttpReply& reply) {
  auto text = Json::parse(reply.body, nullptr, false);
  return text.is_string() ? text.get<std::string>() : reply.body;
}

std::vector<Json> recorded(const std::filesystem::path& record) {
  std::vector<Json> calls;
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) calls.push_back(Json::parse(line));
  return calls;
}

TEST(DesktopServices, CallsReachTheServiceWithTheirArguments) {
  TempHome home;
  auto record = home.root() / "desktop.jsonl";
  RunningApp app(home.root().string(), {},
                 {{"TARNWICK_DESKTOP_RECORD", record.string()},
                  {"TARNWICK_DIALOG_ANSWER", "\"/home/me/Groceries.pdf\""}});

  auto save = app.invoke("plugin:dialog|save",
                         {{"title", "Export as PDF"},
                          {"defaultPath", "Groceries.pdf"},
                          {"filters", Json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}})}});
  EXPECT_EQ(save.status, 200u);
  EXPECT_EQ(Json::parse(save.body), "/home/me/Groceries.pdf");
  auto open = app.invoke("plugin:dialog|open", {{"multiple", true}});
  EXPECT_EQ(Json::parse(open.body), Json::array({"/home/me/Groceries.pdf"}));
  EXPECT_EQ(app.invoke("plugin:dialog|confirm", {{"message", "Empty the trash?"}}).body, "true");
  EXPECT_EQ(app.invoke("plugin:dialog|message", {{"message", "Done"}, {"kind", "info"}}).status,
            200u);
  EXPECT_EQ(
      app.invoke("plugin:clipboard|write_html", {{"html", "<b>x</b>"}, {"altText", "x"}}).status,
      200u);
  EXPECT_EQ(app.invoke("plugin:opener|open_url", {{"url", "https://example.com/"}}).status, 200u);

  auto calls = recorded(record);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0]["service"], "save");
  EXPECT_EQ(calls[0]["title"], "Export as PDF");
  EXPECT_EQ(calls[0]["filters"][0]["extensions"][0], "pdf");
  EXPECT_EQ(calls[1]["service"], "open");
  EXPECT_EQ(calls[2]["service"], "ask");
  EXPECT_EQ(calls[2]["message"], "Empty the trash?");
  EXPECT_EQ(calls[3]["service"], "message");
  EXPECT_EQ(calls[4]["html"], "<b>x</b>");
  EXPECT_EQ(calls[4]["text"], "x");
  EXPECT_EQ(calls[5]["url"], "https://example.com/");
}

TEST(DesktopServices, RefusedRequests) {
  TempHome home;
  auto record = home.root() / "desktop.jsonl";
  RunningApp app(home.root().string(), {}, {{"TARNWICK_DESKTOP_RECORD", record.string()}});
  struct Case {
    std::string service;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       "only web and mail addresses can be opened"},
      {"plugin:opener|open_url",
       {{"url", "javascript:alert(1)"}},
       "only web and mail addresses can be opened"},
      // Reading the clipboard is no service at all.
      {"plugin:clipboard|read_text", Json::object(),
       "Command plugin:clipboard|read_text not found"},
  };
  for (const auto& c : cases) {
    auto reply = app.invoke(c.service, c.args);
    EXPECT_EQ(reply.status, 422u) << c.service;
    EXPECT_EQ(rejection(reply), c.text) << c.service;
  }
  EXPECT_TRUE(recorded(record).empty());
}

TEST(DesktopServices, HeadlessRunHasNoDialogsOrClipboard) {
  TempHome home;
  RunningApp app(home.root().string());
  for (const char* service : {"plugin:dialog|open", "plugin:clipboard|write_text"}) {
    auto reply = app.invoke(service, {{"text", "x"}});
    EXPECT_EQ(reply.status, 422u) << service;
    EXPECT_EQ(rejection(reply), "this needs the desktop window — start Vantiro without --headless");
  }
}

TEST(DesktopServices, RestartStartsTheApplicationAgain) {
  TempHome home;
  RunningApp app(home.root().string());
  auto first_token = app.token();
  ASSERT_EQ(app.invoke("plugin:process|restart").status, 200u);
  // The new process prints a new start line with a fresh token.
  auto out = home.root() / "vantiro.stdout";
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text = read_file(out);
    if (text.find("Vantiro is running at", text.find(first_token)) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto second = text.rfind("Vantiro is running at");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.find(first_token, second), std::string::npos) << "no restart: " << text;
}

}  // namespace
}  // namespace vantiro::test
