/*
 * Issues the shell's built-in `plugin:` calls on behalf of a window label and checks both the
 * answer and the window state left behind. Each test starts with an app that holds the configured
 * startup windows but has no UI thread. The helper passes the dispatcher a predicate that decides
 * which windows may use the services, and collects the answer before it returns. In the closing
 * tests, close_after_flush has to come first, because the later `flushed` calls count towards the
 * close it left waiting.
 */
#include "shell/services.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/config.hpp"

namespace vantiro::shell {
namespace {

struct Answer {
  bool ok = false;
  Json value;
};

class Services : public ::testing::Test {
 protected:
  Services() {
    for (const auto& window : config::startup_windows()) app_->windows().create(window);
  }
  std::optional<Answer> call(const std::string& label, const std::string& name,
                             Json args = Json::object()) {
    std::optional<Answer> answer;
    Invocation invocation;
    invocation.command = name;
    invocation.args = std::move(args);
    invocation.window_label = label;
    // The callback writes to a local by reference, so the services used here must answer during
    // the dispatch. `answer` is declared before `invocation` and therefore outlives the responder.
    invocation.responder = Responder([&](bool ok, std::string body) {
      answer = Answer{ok, Json::parse(body)};
    });
    // False means that the name is not a shell service. A window without permission still gets
    // true, with a rejection as its answer.
    if (!dispatch_shell_service(*app_, invocation, config::window_has_shell_services))
      return std::nullopt;
    return answer;
  }
  std::shared_ptr<App> app_ = App::create();
};

TEST_F(Services, TheSplashWindowMayUseNone) {
  auto answer = call("splashscreen", "plugin:app|version");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  // The refusal names the service without its `plugin:` prefix, whereas argument errors quote the
  // full command name.
  EXPECT_EQ(answer->value, "app|version not allowed on window \"splashscreen\"");
  EXPECT_EQ(call("main", "plugin:app|version")->value, "0.1.0");
  EXPECT_EQ(call("dictation-pill", "plugin:app|name")->value, "Vantiro");
}

TEST_F(Services, WindowOperationsActOnTheCallersOwnWindow) {
  ASSERT_TRUE(call("main", "plugin:window|set_title", {{"title", "Plan — Vantiro"}})->ok);
  EXPECT_EQ(app_->windows().get("main")->config.title, "Plan — Vantiro");
  // The call carries no target window, so the label alone has to keep the other titles unchanged.
  EXPECT_EQ(app_->windows().get("splashscreen")->config.title, "Starting Vantiro");
  auto missing = call("main", "plugin:window|set_title");
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value,
            "invalid args `title` for command `plugin:window|set_title`: command "
            "plugin:window|set_title missing required key title");
}

TEST_F(Services, EachPageLearnsTheLabelItsTokenBelongsTo) {
  EXPECT_EQ(call("main", "plugin:window|label")->value, "main");
  EXPECT_EQ(call("dictation-pill", "plugin:window|label")->value, "dictation-pill");
}

// Closing the main window first asks its page to save; the close runs once,
// at the page's answer or after the bound, and another window's answer does
// not count.
TEST_F(Services, ClosingWaitsForThePageToSaveWhatItHolds) {
  std::vector<Json> events;
  app_->set_event_sink([&](const Json& message) { events.push_back(message); });
  int closed = 0;
  // An hour is far longer than the test runs, so a close seen here comes from an answer and not
  // from the bound.
  close_after_flush(*app_, "main", std::chrono::hours(1), [&] { ++closed; });
  EXPECT_EQ(events, std::vector<Json>{Json({{"event", "window:flush"}, {"payload", "main"}})});

  ASSERT_TRUE(call("dictation-pill", "plugin:window|flushed")->ok);
  EXPECT_EQ(closed, 0);
  ASSERT_TRUE(call("main", "plugin:window|flushed")->ok);
  EXPECT_EQ(closed, 1);
  // An answer with no close waiting still succeeds and has no further effect.
  ASSERT_TRUE(call("main", "plugin:window|flushed")->ok);
  EXPECT_EQ(closed, 1);
}

TEST_F(Services, WithSeveralPagesClosingWaitsForEachAnswer) {
  int closed = 0;
  // The last argument is the number of answers to wait for. Both come from the label `main`, so
  // the count goes by answers per window: `closed` is 0 after the first and 1 after the second.
  close_after_flush(
      *app_, "main", std::chrono::hours(1), [&] { ++closed; }, 2);
  ASSERT_TRUE(call("main", "plugin:window|flushed")->ok);
  EXPECT_EQ(closed, 0);
  ASSERT_TRUE(call("main", "plugin:window|flushed")->ok);
  EXPECT_EQ(closed, 1);
}

TEST_F(Services, APageThatNeverAnswersDelaysClosingOnlyByTheBound) {
  std::atomic<int> closed = 0;
  close_after_flush(*app_, "main", std::chrono::milliseconds(20), [&] { ++closed; });
  // This limit only stops a failing test from hanging; the close is due after about 20 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (closed == 0 && std::chrono::steady_clock::now() < deadline) {
    // No thread runs the UI loop in this fixture, so the test drains the queue itself to let a
    // queued close run.
    app_->ui().run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(call("main", "plugin:window|flushed")->ok);
  EXPECT_EQ(closed, 1);
}

TEST_F(Services, AlwaysOnTopIsSetAndReadBackOnTheCallersWindow) {
  std::vector<Json> forwarded;
  app_->windows().set_operation_sink([&](const std::string& label, const Json& operation) {
    if (label == "main") forwarded.push_back(operation);
  });
  EXPECT_EQ(call("main", "plugin:window|is_always_on_top")->value, false);
  // Starting from false, each step changes the state. Ending on true lets the rejected "yes" below
  // show that a bad argument leaves the state alone.
  for (bool on_top : {true, false, true}) {
    ASSERT_TRUE(call("main", "plugin:window|set_always_on_top", {{"alwaysOnTop", on_top}})->ok);
    EXPECT_EQ(call("main", "plugin:window|is_always_on_top")->value, on_top);
    // The page's key `alwaysOnTop` is forwarded as `always_on_top`.
    EXPECT_EQ(forwarded.back(), (Json{{"window", "set_always_on_top"}, {"always_on_top", on_top}}));
  }
  // The splash keeps its own state.
  EXPECT_TRUE(app_->windows().get("splashscreen")->config.always_on_top);
  EXPECT_FALSE(call("main", "plugin:window|set_always_on_top", {{"alwaysOnTop", "yes"}})->ok);
  EXPECT_EQ(call("main", "plugin:window|is_always_on_top")->value, true);
}

TEST_F(Services, OpenerRefusesAnythingButWebAndMailAddresses) {
  // A file URL, a script and a bare path all get the same rejection text.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm"}) {
    auto answer = call("main", "plugin:opener|open_url", {{"url", url}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << url;
    EXPECT_EQ(answer->value, "only web and mail addresses can be opened");
  }
}

TEST_F(Services, OtherNamesAreLeftToTheCommandTable) {
  // These give no answer at all instead of a rejection. The `plugin:` prefix alone does not make a
  // name a shell service.
  EXPECT_FALSE(call("main", "get_settings"));
  EXPECT_FALSE(call("main", "plugin:clipboard|read_text"));
}

}  // namespace
}  // namespace vantiro::shell
