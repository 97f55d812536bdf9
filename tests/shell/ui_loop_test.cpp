// The UI thread's task queue at the end of the app.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace vantiro::test {
namespace {

// A call that arrives after the loop was asked to stop stays queued, holding
// the app; the app's end drops it, so the app is released.
TEST(UiLoop, TasksLeftAfterTheEndAreDroppedWithWhatTheyHold) {
  auto app = shell::App::create();
  std::weak_ptr<shell::App> watched = app;
  bool ran = false;
  app->ui().quit(0);
  EXPECT_EQ(app->ui().run(), 0);
  app->ui().post([app, &ran] { ran = true; });
  app->ui().discard_pending();
  app.reset();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watched.expired());
}

// A window closed after its time limit quits while the page's last save may
// still be queued behind the close: what was queued before the quit runs,
// what is posted after it does not.
TEST(UiLoop, TasksQueuedBeforeTheQuitStillRun) {
  shell::UiLoop ui;
  std::vector<std::string> ran;
  ui.post([&] {
    ran.push_back("close");
    ui.quit(0);
    ui.post([&] { ran.push_back("posted after"); });
  });
  ui.post([&] { ran.push_back("save"); });
  EXPECT_EQ(ui.run(), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"close", "save"}));
  ui.discard_pending();
}

TEST(UiLoop, QuitNowRunsNothingMore) {
  shell::UiLoop ui;
  std::vector<std::string> ran;
  ui.post([&] {
    ran.push_back("failed start");
    ui.quit_now(101);
  });
  ui.post([&] { ran.push_back("call"); });
  EXPECT_EQ(ui.run(), 101);
  EXPECT_EQ(ran, std::vector<std::string>{"failed start"});
  ui.discard_pending();
}

// A native loop that was stopped before it ran anything.
class StoppedDriver : public shell::UiDriver {
 public:
  void wake() override {}
  void run() override {}
  void stop() override {}
};

TEST(UiLoop, ANativeLoopStoppedEarlyStillRunsWhatWasQueuedBeforeTheQuit) {
  shell::UiLoop ui;
  StoppedDriver driver;
  ui.set_driver(&driver);
  std::vector<std::string> ran;
  ui.post([&] { ran.push_back("save"); });
  ui.quit(0);
  ui.post([&] { ran.push_back("posted after"); });
  EXPECT_EQ(ui.run(), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"save"});
  ui.discard_pending();
}

}  // namespace
}  // namespace vantiro::test
