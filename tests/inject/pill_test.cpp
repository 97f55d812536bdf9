#include "inject/pill.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace vantiro::inject {
namespace {

using Position = std::optional<std::pair<int, int>>;

struct Placement {
  const char* name;
  std::optional<shell::Monitor> monitor;
  Position expected;
};

void PrintTo(const Placement& placement, std::ostream* out) {
  *out << placement.name;
}

class PillPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(PillPlacement, CentredAboveTheBottomEdge) {
  EXPECT_EQ(pill_position(GetParam().monitor), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, PillPlacement,
    ::testing::Values(Placement{"unknown", std::nullopt, std::nullopt},
                      // Also a 4K monitor at scale 2: 1920 x 1080 logical pixels.
                      Placement{"full_hd", shell::Monitor{0, 0, 1920, 1080}, std::pair{810, 932}},
                      Placement{"odd_width", shell::Monitor{0, 0, 1365, 768}, std::pair{532, 620}},
                      // A monitor holding the point 0,0 but reaching to its left.
                      Placement{"left_of_origin", shell::Monitor{-1280, 0, 2560, 1440},
                                std::pair{-150, 1292}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictationPill, TheRecordKeepsTheFocusAwayAndSeesThrough) {
  auto app = shell::App::create();
  app->windows().set_monitor(shell::Monitor{0, 0, 1600, 1000});
  open_dictation_pill(*app, "Text Editor");
  auto pill = app->windows().get(kPillLabel);
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->config.position, (std::pair{650, 852}));
  EXPECT_EQ(pill->config.width, 300);
  EXPECT_EQ(pill->config.height, 52);
  EXPECT_TRUE(pill->config.transparent);
  EXPECT_TRUE(pill->config.always_on_top);
  EXPECT_FALSE(pill->config.focusable);
  EXPECT_FALSE(pill->focused);
  // Asking for the focus does not take it from the window that has it.
  shell::WindowConfig main;
  main.label = "main";
  app->windows().create(main);
  app->windows().set_focus("main");
  app->windows().set_focus(kPillLabel);
  EXPECT_FALSE(app->windows().get(kPillLabel)->focused);
  EXPECT_TRUE(app->windows().get("main")->focused);
}

// Whether the pill is open a second after the delayed closing of the last
// take's pill was due.
bool pill_open_after_the_delayed_closing(shell::App& app) {
  auto seen = std::make_shared<std::promise<bool>>();
  auto answer = seen->get_future();
  app.runtime().post_after(std::chrono::milliseconds(3600),
                           [&app, seen] { seen->set_value(app.windows().exists(kPillLabel)); });
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return answer.get();
}

TEST(DictationPill, TheLastTakesDelayedClosingLeavesTheNextTakesPillOpen) {
  auto app = shell::App::create();
  open_dictation_pill(*app, "Text Editor");
  hide_pill_later(*app);
  // The next take into another application begins before it is due.
  open_dictation_pill(*app, "Terminal");
  EXPECT_TRUE(pill_open_after_the_delayed_closing(*app));
  EXPECT_NE(app->windows().get(kPillLabel)->config.url.find("app=Terminal"), std::string::npos);
  // Its own delivery closes it.
  hide_pill_later(*app);
  EXPECT_FALSE(pill_open_after_the_delayed_closing(*app));
}

}  // namespace
}  // namespace vantiro::inject
