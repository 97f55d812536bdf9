// A window record made while the application runs (the dictation window is
// made this way) gets its native window too, and window operations reach it.
#include <gtest/gtest.h>

#include <chrono>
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

TEST(RuntimeWindows, ARecordMadeLaterGetsItsNativeWindow) {
#ifndef VANTIRO_HAVE_GUI
  GTEST_SKIP() << "built without native windows";
#else
  Xvfb x;
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  ASSERT_TRUE(shell::gui::open_display());

  auto app = shell::App::create();
  shell::Tokens tokens({"main", inject::kPillLabel});
  shell::gui::WebKitShell native(*app, "http://127.0.0.1:9", tokens);
  native.attach();
  app->windows().set_operation_sink([&native](const std::string& label, const Json& operation) {
    native.apply(label, operation);
  });

  std::string seen_after_create;
  std::string seen_after_close;
  std::thread driver([&] {
    // From another thread, as push-to-talk does.
    inject::open_dictation_pill(*app, "Text Editor");
    for (int i = 0; i < 100 && seen_after_create.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      seen_after_create = visible_ids(x, "Vantiro dictation");
    }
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
#endif
}

}  // namespace
}  // namespace vantiro::test
