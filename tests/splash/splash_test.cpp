/*
 * Checks how long the splash must stay up and how the change to the main window happens. The first
 * test passes made-up times to SplashState; the others use an app with the startup windows and a
 * real UI thread. Window operations are queued to that thread, so a test calls settle() before it
 * looks at their result.
 */
#include "splash/splash.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/config.hpp"

namespace vantiro::splash {
namespace {

using namespace std::chrono_literals;

TEST(SplashState, RemainingTimeCountsFromTheFirstStartOnly) {
  SplashState state;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(state.remaining(t0), 0ns);  // never started: no wait
  state.mark_started(t0);
  state.mark_started(t0 + 500ms);  // ignored
  // 300 ms of the 800 ms minimum have passed since the first start, which leaves 500 ms. Had the
  // second start counted, the full 800 ms would remain.
  EXPECT_EQ(state.remaining(t0 + 300ms), 500ms);
  EXPECT_EQ(state.remaining(t0 + 800ms), 0ns);
  EXPECT_EQ(state.remaining(t0 + 2s), 0ns);
  EXPECT_EQ(state.remaining(t0 - 1s), 800ms);  // a clock running backwards counts as no time
}

class SplashWindows : public ::testing::Test {
 protected:
  SplashWindows() {
    for (const auto& window : config::startup_windows()) app_->windows().create(window);
    app_->manage(std::make_shared<SplashState>());
    // Started last, once the windows and the splash state are in place.
    ui_thread_ = std::thread([this] { app_->ui().run(); });
  }
  // The quit must precede the join, or run() would not return. The join must precede the member's
  // destruction, because destroying a joinable std::thread terminates the process.
  ~SplashWindows() override {
    app_->ui().quit(0);
    ui_thread_.join();
    app_->begin_shutdown();
  }
  // Waits until queued window operations have run.
  void settle() {
    // This blocks for the lambda's result, and the lambda waits its turn behind the tasks queued
    // earlier.
    app_->ui().call([] { return 0; });
  }

  std::shared_ptr<shell::App> app_ = shell::App::create();
  std::thread ui_thread_;
};

TEST_F(SplashWindows, MainStartsHiddenBehindTheSplash) {
  auto splash = app_->windows().get("splashscreen");
  auto main = app_->windows().get("main");
  ASSERT_TRUE(splash && main);
  EXPECT_TRUE(splash->visible);
  EXPECT_FALSE(splash->config.decorations);
  EXPECT_TRUE(splash->config.always_on_top);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->config.min_size, (std::pair{640, 420}));
}

TEST_F(SplashWindows, FinishShowsAndFocusesMainAndClosesTheSplashOnce) {
  std::vector<std::string> operations;
  app_->windows().set_operation_sink([&](const std::string& label, const Json& op) {
    operations.push_back(label + ":" + op["window"].get<std::string>());
  });
  std::vector<std::thread> racers;
  // Four threads finish at once, yet the exact list below allows one set of operations, with main
  // shown before the splash closes.
  for (int i = 0; i < 4; ++i) racers.emplace_back([this] { finish_splash(*app_); });
  for (auto& racer : racers) racer.join();
  settle();
  EXPECT_EQ(operations,
            (std::vector<std::string>{"main:show", "main:focus", "splashscreen:close"}));
  auto main = app_->windows().get("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible && main->focused);
  EXPECT_FALSE(app_->windows().exists("splashscreen"));
}

TEST_F(SplashWindows, MainIsShownEvenWhenTheSplashWasClosedAlready) {
  app_->windows().close("splashscreen");
  finish_splash(*app_);
  settle();
  EXPECT_TRUE(app_->windows().get("main")->visible);
}

TEST_F(SplashWindows, ReadyWaitsForWhatRemainsOfTheMinimumTime) {
  auto started = std::chrono::steady_clock::now();
  // The test keeps the start time it passes in, so the elapsed time below is measured from the
  // same moment.
  app_->try_state<SplashState>()->mark_started(started);
  frontend_ready(*app_);
  settle();
  EXPECT_FALSE(app_->windows().get("main")->visible);  // still within 800 ms
  // The 5 s limit ends the wait if main is never shown; the check after the loop then fails.
  while (!app_->windows().get("main")->visible && std::chrono::steady_clock::now() - started < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(app_->windows().get("main")->visible);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kMinDuration);
}

}  // namespace
}  // namespace vantiro::splash
