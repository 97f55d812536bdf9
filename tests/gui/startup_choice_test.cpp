// Start-up chooses native windows only when a display can be opened; without
// one the application still starts, headless, with the same start line.
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

TEST(StartupChoice, AnUnreachableDisplayFallsBackToHeadless) {
  TempHome home;
  // No --headless is passed when the environment names a display.
  RunningApp app(home.root().string(), {},
                 {{"DISPLAY", ":59999"}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}});
  EXPECT_FALSE(app.token().empty());
  auto reply = app.invoke("export_pdf", {{"dest", (home.root() / "n.pdf").string()}});
  EXPECT_EQ(reply.status, 422u);
  EXPECT_TRUE(Json::parse(reply.body).get<std::string>().starts_with("webview unavailable: "));
  EXPECT_NE(read_file(home.log_dir() / "tarnwick.log").find("no display to open: running headless"),
            std::string::npos);
}

}  // namespace
}  // namespace vantiro::test
