// A window record made while the application runs (the dictation window is
// made this way) gets its native window too, with the record's place, see-
// through background and focus rule, and window operations reach it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "inject/pill.hpp"
#include "shell/app.hpp"
#include "shell/tokens.hpp"
#include "xvfb.hpp"
#ifdef VANTIRO_HAVE_GUI
#include "shell/gui/webkit_shell.hpp"
#endif

namespace vantiro::test {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] std::string visible_ids(const Xvfb& x, const std::string& name) {
  return run_on_display(x, "xdotool search --onlyvisible --name '^" + name + "$'");
}

[[maybe_unused]] int field(const std::string& info, const std::string& name) {
  std::smatch match;
  std::regex pattern(name + R"(:\s+(-?\d+))");
  return std::regex_search(info, match, pattern) ? std::stoi(match[1].str()) : -1;
}

TEST(RuntimeWindows, ARecordMadeLaterGetsItsNativeWindow) {
#ifndef VANTIRO_HAVE_GUI
  GTEST_SKIP() << "built without native windows";
#else
  Xvfb x;
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // GTK's bridge to the accessibility bus keeps a D-Bus connection for the
  // life of the process, which the leak checker reports; nothing here uses it.
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(shell::gui::open_display());

  auto app = shell::App::create();
  shell::Tokens tokens({"main", inject::kPillLabel});
  shell::gui::WebKitShell native(*app, "http://127.0.0.1:9", tokens);
  native.attach();
  app->windows().set_operation_sink([&native](const std::string& label, const Json& operation) {
    native.apply(label, operation);
  });

  std::string seen_after_create;
  std::string geometry;
  std::string hints;
  std::string seen_after_close;
  std::thread driver([&] {
    // From another thread, as push-to-talk does.
    inject::open_dictation_pill(*app, "Text Editor");
    for (int i = 0; i < 100 && seen_after_create.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      seen_after_create = visible_ids(x, "Vantiro dictation");
    }
    // It is mapped off the screen until its page is done, then moved to its place.
    for (int i = 0; i < 200 && !seen_after_create.empty(); ++i) {
      geometry = run_on_display(x, "xwininfo -id " + seen_after_create);
      if (field(geometry, "Absolute upper-left X") >= 0) break;
      std::this_thread::sleep_for(100ms);
    }
    hints = run_on_display(x, "xprop -id " + seen_after_create + " WM_HINTS _NET_WM_STATE");
    inject::close_dictation_pill(*app);
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      seen_after_close = visible_ids(x, "Vantiro dictation");
      if (seen_after_close.empty()) break;
    }
    app->ui().quit(0);
  });
  app->ui().run();
  driver.join();
  app->windows().set_operation_sink({});
  native.detach();

  EXPECT_FALSE(seen_after_create.empty()) << "no native window for the new record";
  EXPECT_TRUE(seen_after_close.empty()) << "the native window outlived its record";
  // Centred, its bottom edge 96 px above the bottom of the screen.
  EXPECT_EQ(field(geometry, "Absolute upper-left X"), (Xvfb::kWidth - 300) / 2) << geometry;
  EXPECT_EQ(field(geometry, "Absolute upper-left Y"), Xvfb::kHeight - 52 - 96) << geometry;
  EXPECT_EQ(field(geometry, "Width"), 300);
  EXPECT_EQ(field(geometry, "Height"), 52);
  // An alpha channel to see through.
  EXPECT_EQ(field(geometry, "Depth"), 32) << geometry;
  EXPECT_NE(hints.find("Client accepts input or input focus: False"), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_STATE_ABOVE"), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << hints;
#endif
}

}  // namespace
}  // namespace vantiro::test
