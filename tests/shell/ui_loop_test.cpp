// The UI thread's task queue at the end of the app.
#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace vantiro::test
