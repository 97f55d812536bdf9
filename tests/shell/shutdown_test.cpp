// The end of the real executable on SIGTERM: the main window's pages save
// what they hold first; a second signal does not wait for them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

// Reads the page's messages until the core asks it to save.
void wait_for_flush_request(PageSocket& page) {
  for (int i = 0; i < 1000; ++i) {
    Json message = page.receive(std::chrono::seconds(30));
    if (!message.is_object()) break;
    if (message.value("event", "") == "window:flush") return;
  }
  FAIL() << "no window:flush";
}

Json call(const std::string& cmd, const Json& args, int id) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", args}};
}

// Two pages of the main window: the app ends only once both have answered,
// so a save one of them sends after the other answered is still stored.
TEST(Shutdown, TerminationWaitsForEveryMainPageToSave) {
  TempHome home;
  std::string id;
  {
    RunningApp app(home.root().string());
    id = app.ok("create_note", {{"title", "Plan"}, {"content", "typed"}})["id"];
    PageSocket first(app.port(), app.token());
    PageSocket second(app.port(), app.token());
    // Both sockets are open once each has had an answer.
    first.send(call("plugin:window|label", Json::object(), 1));
    second.send(call("plugin:window|label", Json::object(), 1));
    for (PageSocket* page : {&first, &second}) {
      for (int i = 0; i < 1000; ++i) {
        Json message = page->receive();
        if (message.is_object() && message.value("id", 0) == 1) break;
      }
    }

    kill(app.pid(), SIGTERM);
    wait_for_flush_request(first);
    wait_for_flush_request(second);
    first.send(call("plugin:window|flushed", Json::object(), 2));
    second.send(call("update_note", {{"id", id}, {"title", "Plan"}, {"content", "typed last"}}, 3));
    second.send(call("plugin:window|flushed", Json::object(), 4));
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), 0);
  }
  RunningApp again(home.root().string());
  EXPECT_EQ(again.ok("get_note", {{"id", id}})["content"], "typed last");
}

TEST(Shutdown, ASecondSignalEndsAtOnce) {
  TempHome home;
  RunningApp app(home.root().string());
  PageSocket page(app.port(), app.token());
  page.send(call("plugin:window|label", Json::object(), 1));
  for (int i = 0; i < 1000; ++i) {
    Json message = page.receive();
    if (message.is_object() && message.value("id", 0) == 1) break;
  }
  kill(app.pid(), SIGTERM);
  wait_for_flush_request(page);
  kill(app.pid(), SIGTERM);
  // The page never answers: only the second signal can have ended it now
  // (the first one's bound would end it with 0).
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), 128 + SIGTERM);
}

TEST(Shutdown, SigintEndsTheAppInOrderToo) {
  TempHome home;
  RunningApp app(home.root().string());
  kill(app.pid(), SIGINT);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantiro::test
