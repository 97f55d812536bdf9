// PDF exports of the main window asked for at the same moment (the desktop
// window and a browser tab with its address, say), in the real web view on a
// private X server: each prints in turn, and the application lives on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/http_client.hpp"
#include "support/temp_home.hpp"
#include "xvfb.hpp"

namespace vantiro::test {
namespace {

using namespace std::chrono_literals;

TEST(PdfQueue, OverlappingExportsOfAWindowEachPrintAndTheAppLivesOn) {
#ifndef VANTIRO_HAVE_GUI
  GTEST_SKIP() << "built without native windows";
#endif
  Xvfb x;
  TempHome home;
  RunningApp app(
      home.root().string(), {},
      {{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run_on_display(x, "xdotool search --onlyvisible --name '^Vantiro$'").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main window never appeared";
    std::this_thread::sleep_for(100ms);
  }

  constexpr int kRounds = 4;
  constexpr int kCallers = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::filesystem::path> dests;
    std::vector<std::future<HttpReply>> replies;
    for (int caller = 0; caller < kCallers; ++caller) {
      dests.push_back(home.root() /
                      ("round " + std::to_string(round) + "-" + std::to_string(caller) + ".pdf"));
      replies.push_back(std::async(std::launch::async, [&app, dest = dests.back()] {
        return app.invoke("export_pdf", {{"dest", dest.string()}});
      }));
    }
    for (int caller = 0; caller < kCallers; ++caller) {
      auto reply = replies[caller].get();
      EXPECT_EQ(reply.status, 200u) << "round " << round << ": " << reply.body;
      EXPECT_TRUE(read_file(dests[caller]).starts_with("%PDF-")) << dests[caller];
    }
  }
  EXPECT_EQ(app.invoke("get_notes_dir").status, 200u);
}

}  // namespace
}  // namespace vantiro::test
