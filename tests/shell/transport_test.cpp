// The page transport, end to end: the real executable on a free port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "shell/transport.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro {
namespace {

using test::HttpReply;
using test::HttpRequest;
using ::testing::HasSubstr;
using ::testing::Not;

class Transport : public ::testing::Test {
 protected:
  HttpReply post(const std::string& name, const std::string& body,
                 std::map<std::string, std::string> headers) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/ipc/" + name;
    request.headers = std::move(headers);
    request.body = body;
    return test::http_request(app_->port(), request);
  }
  std::string bearer() const { return "Bearer " + app_->token(); }
  static std::string text_of(const HttpReply& reply) {
    return Json::parse(reply.body).get<std::string>();
  }

  test::TempHome home_;
  std::unique_ptr<test::RunningApp> app_ =
      std::make_unique<test::RunningApp>(home_.root().string());
};

TEST(FirstRowsOfAList, CutsAfterTheCountedElementsOnly) {
  struct Case {
    std::string list;
    size_t count;
    std::string first;
  };
  const Case cases[] = {
      {R"([{"a":1},{"a":2},{"a":3}])", 2, R"([{"a":1},{"a":2})"},
      {R"([{"t":"x,y"},{"t":"}],{"},{"t":3}])", 2, R"([{"t":"x,y"},{"t":"}],{"})"},
      {R"([{"t":"say \"a,b\""},{"n":[1,2,3]},{}])", 2, R"([{"t":"say \"a,b\""},{"n":[1,2,3]})"},
      {R"([{"t":"back\\"},{"u":1},{}])", 1, R"([{"t":"back\\"})"},
      {R"([{"a":1},{"a":2}])", 2, ""},
      {R"({"a":[1,2,3]})", 1, ""},
      {"[]", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(c.list.substr(0, shell::first_elements_length(c.list, c.count)), c.first);
  }
}

TEST_F(Transport, AnswersCommandsWithTheMainWindowsToken) {
  EXPECT_THAT(app_->start_line(),
              ::testing::MatchesRegex(
                  "Vantiro is running at http://127.0.0.1:[0-9]+/\\?token=[0-9a-f]+\n"));
  auto settings = app_->invoke("get_settings");
  EXPECT_EQ(settings.status, 200u);
  EXPECT_EQ(settings.body, R"({"ptt_hotkey_migrated":true})");
  auto data_dir = app_->invoke("get_data_dir");
  EXPECT_EQ(data_dir.status, 200u);
  EXPECT_EQ(Json::parse(data_dir.body), (home_.data_dir()).string());
}

TEST_F(Transport, RejectionsAre422WithTheTextAsAJsonString) {
  struct Case {
    std::string name;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"Get_Settings", Json::object(), "Command Get_Settings not found"},
      {"get_settings%20", Json::object(), "Command get_settings  not found"},
      {"set_setting",
       {{"key", "theme"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key "
       "value"},
  };
  for (const auto& c : cases) {
    auto reply = app_->invoke(c.name, c.args);
    EXPECT_EQ(reply.status, 422u) << c.name;
    EXPECT_EQ(text_of(reply), c.text);
  }
  // A body sent as bytes is a raw payload, which no command with arguments takes.
  auto raw = post("set_setting", "\x01\x02",
                  {{"Authorization", bearer()}, {"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(raw.status, 422u);
  EXPECT_EQ(text_of(raw),
            "invalid args `key` for command `set_setting`: command set_setting expected a value "
            "for key key but the IPC call used a bytes payload");
}

// A body that cannot be read is refused by every command, those without
// arguments and the long ones too, with what is wrong with it.
TEST_F(Transport, EveryCommandRefusesABodyThatIsNotJson) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string body;
    std::string reason;
  };
  const Case cases[] = {
      {"\x01\x02", "parse error at line 1, column 1: syntax error while parsing value"},
      {R"({"key":"theme","value":)", "parse error at line 1, column 24"},
      {R"({"key":"theme"} trailing)", "parse error at line 1, column 19"},
      {R"({"key":"theme","value":)" + deep + "}", "nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"get_settings", "set_setting", "export_text_file"}) {
      SCOPED_TRACE(std::string(command) + " " + c.body.substr(0, 30));
      auto reply = post(command, c.body, {{"Authorization", bearer()}});
      EXPECT_EQ(reply.status, 422u);
      EXPECT_THAT(text_of(reply),
                  ::testing::StartsWith("request body is not valid JSON: " + c.reason));
    }
  }
  // Nothing was stored, and an empty body still means no arguments.
  auto settings = post("get_settings", "", {{"Authorization", bearer()}});
  EXPECT_EQ(settings.status, 200u);
  EXPECT_EQ(settings.body, R"({"ptt_hotkey_migrated":true})");
}

TEST_F(Transport, RequestsWithoutATokenOrFromElsewhereAreRefused) {
  EXPECT_EQ(post("get_settings", "{}", {}).status, 401u);
  EXPECT_EQ(
      post("get_settings", "{}", {{"Authorization", "Bearer " + std::string(64, 'a')}}).status,
      401u);
  HttpRequest foreign_host;
  foreign_host.method = "POST";
  foreign_host.target = "/ipc/get_settings";
  foreign_host.host = "evil.example:" + std::to_string(app_->port());
  foreign_host.headers["Authorization"] = bearer();
  EXPECT_EQ(test::http_request(app_->port(), foreign_host).status, 403u);
  auto foreign_origin =
      post("get_settings", "{}", {{"Authorization", bearer()}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign_origin.status, 403u);
  auto same_origin = post("get_settings", "{}",
                          {{"Authorization", bearer()},
                           {"Origin", "http://localhost:" + std::to_string(app_->port())}});
  EXPECT_EQ(same_origin.status, 200u);
}

TEST_F(Transport, PagesNeedATokenOnceAndCarryAStrictPolicy) {
  HttpRequest anonymous;
  anonymous.target = "/index.html";
  EXPECT_EQ(test::http_request(app_->port(), anonymous).status, 401u);

  HttpRequest first;
  first.target = "/?token=" + app_->token();
  auto page = test::http_request(app_->port(), first);
  ASSERT_EQ(page.status, 200u);
  EXPECT_THAT(page.body, HasSubstr("<html"));
  // Images from the web show; nothing else reaches beyond the app itself.
  const std::string port = std::to_string(app_->port());
  EXPECT_EQ(page.headers["content-security-policy"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https: http:; font-src 'self' data:; "
            "media-src 'self' blob:; connect-src 'self' ws://127.0.0.1:" +
                port + " ws://localhost:" + port +
                "; object-src 'none'; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
  EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
  std::string cookie = page.headers["set-cookie"];
  EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));

  // The cookie admits the page's own assets.
  std::smatch script;
  ASSERT_TRUE(std::regex_search(page.body, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  HttpRequest asset;
  asset.target = script[1].str();
  EXPECT_EQ(test::http_request(app_->port(), asset).status, 401u);
  asset.headers["Cookie"] = cookie.substr(0, cookie.find(';'));
  asset.headers["Accept-Encoding"] = "gzip";
  auto js = test::http_request(app_->port(), asset);
  EXPECT_EQ(js.status, 200u);
  EXPECT_EQ(js.headers["content-encoding"], "gzip");
  EXPECT_THAT(js.headers["content-type"], HasSubstr("javascript"));
}

TEST_F(Transport, TheApiKeyNeverReachesTheDatabaseOrTheLog) {
  const std::string secret = "sk-ant-very-secret-0123456789";
  EXPECT_EQ(app_->invoke("set_setting", {{"key", "anthropic_api_key"}, {"value", secret}}).status,
            200u);
  EXPECT_EQ(Json::parse(app_->invoke("get_settings").body)["anthropic_api_key"], secret);
  app_->stop();
  for (const char* file : {"tarnwick.db", "tarnwick.db-wal"}) {
    EXPECT_EQ(test::read_file(home_.data_dir() / file).find(secret), std::string::npos) << file;
  }
  std::string log = test::read_file(home_.log_dir() / "tarnwick.log");
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(log.find(app_->token()), std::string::npos);
}

TEST_F(Transport, LogFileHasTheSpecifiedLineFormat) {
  app_->invoke("get_settings");
  app_->stop();
  std::string log = test::read_file(home_.log_dir() / "tarnwick.log");
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tarnwick_lib::db\]\[INFO\] database opened in )")))
      << log;
}

TEST_F(Transport, WebSocketCarriesRepliesEventsAndWindowOperations) {
  test::PageSocket main(app_->port(), app_->token());
  main.send({{"id", 7}, {"cmd", "get_data_dir"}});
  main.send({{"id", "x"}, {"cmd", "nope"}});
  main.send({{"id", 8}, {"cmd", "frontend_ready"}});
  std::map<std::string, Json> replies;
  std::vector<std::string> window_ops;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((replies.size() < 3 || window_ops.size() < 2) &&
         std::chrono::steady_clock::now() < deadline) {
    Json message = main.receive(std::chrono::seconds(2));
    if (message.is_discarded()) continue;
    if (message.contains("id")) replies[message["id"].dump()] = message;
    if (message.contains("window")) window_ops.push_back(message["window"]);
  }
  EXPECT_EQ(replies["7"], (Json{{"id", 7}, {"ok", home_.data_dir().string()}}));
  EXPECT_EQ(replies["\"x\""], (Json{{"id", "x"}, {"err", "Command nope not found"}}));
  EXPECT_EQ(replies["8"], (Json{{"id", 8}, {"ok", nullptr}}));
  EXPECT_EQ(window_ops, (std::vector<std::string>{"show", "focus"}));
}

// A paste that cut an emoji in half leaves a lone surrogate, which the
// page's JSON.stringify sends as "\ud83d". The save succeeds, the text is
// stored with U+FFFD in its place, and the stored text hashes as the page
// hashes its own string (TextEncoder writes U+FFFD for it too), so the next
// save keeps no needless conflict copy.
TEST_F(Transport, ASaveHoldingALoneSurrogateSucceedsAndHashesAsThePageDoes) {
  std::string id = app_->ok("create_note", {{"title", "Paste"}, {"content", "x"}})["id"];
  test::PageSocket page(app_->port(), app_->token());
  page.send_text(R"({"id":1,"cmd":"update_note","args":{"id":")" + id +
                 R"(","title":"Paste","content":"cut \ud83d here"}})");
  Json saved = page.receive();
  ASSERT_TRUE(saved.contains("ok")) << dump_json(saved);
  EXPECT_EQ(saved["ok"]["conflict_copy"], nullptr);
  EXPECT_EQ(app_->ok("get_note", {{"id", id}})["content"], "cut \xEF\xBF\xBD here");

  // The page's contentHash("cut \ud83d here"), as the page computes it.
  const std::string page_hash = "d00a46fd6e0a69daf5cdf2fa3d4947ea62d1f680fdd97d6fdd2a49f36ad0ca07";
  page.send_text(R"({"id":2,"cmd":"update_note","args":{"id":")" + id +
                 R"(","title":"Paste","content":"cut \ud83d here, then more","baseHash":")" +
                 page_hash + R"("}})");
  Json next = page.receive();
  ASSERT_TRUE(next.contains("ok")) << dump_json(next);
  EXPECT_EQ(next["ok"]["conflict_copy"], nullptr);

  // Over HTTP alike.
  test::HttpRequest request;
  request.method = "POST";
  request.target = "/ipc/update_note";
  request.headers["Authorization"] = bearer();
  request.body = R"({"id":")" + id + R"(","title":"Paste","content":"\ude00 tail"})";
  auto reply = test::http_request(app_->port(), request);
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(app_->ok("get_note", {{"id", id}})["content"], "\xEF\xBF\xBD tail");
}

// Scripts wait for the start line as the sign of a good start: a failed setup
// prints its reason and exits with 101, never the start line.
TEST(StartUp, AFailedSetupPrintsTheReasonAndExitsWith101WithoutTheStartLine) {
  struct Case {
    std::string name;
    std::function<void(const test::TempHome&)> damage;
    std::string reason;
  };
  const Case cases[] = {
      {"data folder inside a file",
       [](const test::TempHome& home) {
         test::write_file(home.root() / "a-file", "x");
         test::write_file(home.data_dir() / "data-dir-override.txt",
                          (home.root() / "a-file" / "data").string());
       },
       "io error: Not a directory (os error 20)"},
      {"damaged database",
       [](const test::TempHome& home) {
         std::string garbage(8192, '\0');
         for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
         test::write_file(home.data_dir() / "tarnwick.db", garbage);
       },
       "database error: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    c.damage(home);
    std::string out, err;
    int code = test::run_to_exit(home.root().string(), out, err);
    EXPECT_EQ(code, 101);
    EXPECT_THAT(out, Not(HasSubstr("is running at")));
    EXPECT_THAT(
        err,
        HasSubstr("Failed to setup app: error encountered during setup hook: " + c.reason + "\n"));
    EXPECT_THAT(test::read_file(home.log_dir() / "tarnwick.log"),
                HasSubstr("[ERROR] Failed to setup app"));
  }
}

// A stop ends with everything the app made released: the sanitized build's
// leak check at exit would otherwise report the app and end the process
// with its own exit code.
TEST(StartUp, AStopAfterCallsExitsCleanly) {
  test::TempHome home;
  test::RunningApp app(home.root().string());
  app.ok("get_settings");
  app.ok("list_notes");
  EXPECT_EQ(app.stop(), 0);
  EXPECT_THAT(app.stderr_text(), Not(HasSubstr("LeakSanitizer")));
}

TEST(StartUp, ATakenPortIsAClearFailure) {
  test::TempHome home;
  test::RunningApp first(home.root().string());
  test::TempHome other;
  std::string out, err;
  int code =
      test::run_to_exit(other.root().string(), out, err, {"--port", std::to_string(first.port())});
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("Failed to start: cannot listen on 127.0.0.1:" +
                             std::to_string(first.port())));
}

}  // namespace
}  // namespace vantiro
