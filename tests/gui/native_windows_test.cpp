// The native windows under a private X server without a window manager: the
// splash, the switch to the main window, its settings and the page services
// that reach the desktop. A screenshot of the main window is left in
// artefacts/ of the test's working folder.
#include <gtest/gtest.h>

#ifdef VANTIRO_HAVE_GUI
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#endif

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "audio/wav.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"
#include "xvfb.hpp"

namespace vantiro::test {
namespace {

using namespace std::chrono_literals;

struct XWindow {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

int field(const std::string& info, const std::string& name) {
  std::smatch match;
  std::regex pattern(name + R"(:\s+(-?\d+))");
  return std::regex_search(info, match, pattern) ? std::stoi(match[1].str()) : -1;
}

XWindow describe(const Xvfb& x, const std::string& id) {
  std::string info = run_on_display(x, "xwininfo -id " + id);
  return {id, field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"),
          field(info, "Width"), field(info, "Height")};
}

// The mapped top-level window with exactly this name, wherever it is.
std::optional<XWindow> mapped_window(const Xvfb& x, const std::string& name) {
  std::string ids = run_on_display(x, "xdotool search --onlyvisible --name '^" + name + "$'");
  std::istringstream lines(ids);
  std::string id;
  if (!std::getline(lines, id) || id.empty()) return std::nullopt;
  return describe(x, id);
}

// More than a sliver of it on the screen: a window waiting to be shown keeps
// a pixel on it, so that its page paints.
bool on_screen(const XWindow& window) {
  return window.x + window.width > 2 && window.y + window.height > 2 && window.x < Xvfb::kWidth &&
         window.y < Xvfb::kHeight;
}

// The window with this name as a person sees it: mapped and on the screen.
std::optional<XWindow> visible_window(const Xvfb& x, const std::string& name) {
  auto window = mapped_window(x, name);
  if (window && !on_screen(*window)) return std::nullopt;
  return window;
}

std::string net_wm_state(const Xvfb& x, const XWindow& window) {
  return run_on_display(x, "xprop -id " + window.id + " _NET_WM_STATE");
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// Captures a window with GDK and writes it as PNG; answers how many distinct
// colours a coarse grid of its pixels holds.
size_t save_screenshot(const Xvfb& x, const XWindow& window, const std::filesystem::path& file) {
#ifdef VANTIRO_HAVE_GUI
  setenv("DISPLAY", x.display().c_str(), 1);
  // GTK's bridge to the accessibility bus keeps a D-Bus connection for the
  // life of the process, which the leak checker reports; nothing here uses it.
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* foreign =
      gdk_x11_window_foreign_new_for_display(display, std::stoul(window.id, nullptr, 0));
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(foreign, 0, 0, window.width, window.height);
  if (!pixels) return 0;
  std::filesystem::create_directories(file.parent_path());
  gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
  std::set<uint32_t> colours;
  int stride = gdk_pixbuf_get_rowstride(pixels);
  int channels = gdk_pixbuf_get_n_channels(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  for (int py = 0; py < window.height; py += 8) {
    for (int px = 0; px < window.width; px += 8) {
      const guchar* p = data + py * stride + px * channels;
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(pixels);
  return colours.size();
#else
  (void)x, (void)window, (void)file;
  return 0;
#endif
}

class NativeWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VANTIRO_HAVE_GUI
    GTEST_SKIP() << "built without native windows";
#endif
  }

  // The application on the private display; GTK and WebKit's own leaks are
  // not ours to report.
  std::unique_ptr<RunningApp> start(RunningApp::Environment extra = {}) {
    RunningApp::Environment environment = {
        {"DISPLAY", x_.display()}, {"GDK_BACKEND", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<RunningApp>(home_.root().string(), std::vector<std::string>{},
                                        environment);
  }

  // Answers the first-start screens as a returning user has, in a headless run on
  // the same data, so that no dialog covers the window keys are pressed on.
  void answer_first_start(const Json& more_settings = Json::object()) {
    RunningApp headless(home_.root().string(), {"--headless"});
    for (const char* key : {"onboarding_done", "crash_prompt_done"}) {
      headless.ok("set_setting", {{"key", key}, {"value", true}});
    }
    headless.ok("set_setting", {{"key", "show_startup_tips"}, {"value", false}});
    for (const auto& [key, value] : more_settings.items()) {
      headless.ok("set_setting", {{"key", key}, {"value", value}});
    }
    headless.stop();
  }

  std::string log() const {
    return read_file(home_.log_dir() / "tarnwick.log");
  }

  Xvfb x_;
  TempHome home_;
};

TEST_F(NativeWindowsTest, SplashThenMainWindowWithTheirSettings) {
  auto app = start();

  std::optional<XWindow> splash;
  ASSERT_TRUE(
      wait_for([&] { return (splash = visible_window(x_, "Starting Vantiro")).has_value(); }, 60s))
      << "no splash window";
  EXPECT_EQ(splash->width, 460);
  EXPECT_EQ(splash->height, 300);
  EXPECT_EQ(splash->x, (Xvfb::kWidth - 460) / 2);
  EXPECT_EQ(splash->y, (Xvfb::kHeight - 300) / 2);
  std::string hints = run_on_display(x_, "xprop -id " + splash->id + " _MOTIF_WM_HINTS");
  EXPECT_NE(hints.find("= 0x2, 0x0, 0x0"), std::string::npos) << "splash is decorated: " << hints;
  EXPECT_NE(net_wm_state(x_, *splash).find("ABOVE"), std::string::npos);
  // The main window exists but waits hidden.
  if (visible_window(x_, "Vantiro")) {
    EXPECT_FALSE(visible_window(x_, "Starting Vantiro")) << "main shown beside the splash";
  }

  std::optional<XWindow> main;
  ASSERT_TRUE(wait_for([&] { return (main = visible_window(x_, "Vantiro")).has_value(); }, 60s))
      << "the main window never appeared";
  EXPECT_TRUE(wait_for([&] { return !visible_window(x_, "Starting Vantiro"); }, 10s));
  EXPECT_EQ(main->width, 1100);
  EXPECT_EQ(main->height, 720);

  // Without a window manager only the window itself can keep its minimum.
  run_on_display(x_, "xdotool windowsize " + main->id + " 300 200");
  std::this_thread::sleep_for(1s);
  auto shrunk = describe(x_, main->id);
  EXPECT_GE(shrunk.width, 640);
  EXPECT_GE(shrunk.height, 420);

  // The title the page sets for the open note.
  ASSERT_EQ(app->invoke("plugin:window|set_title", {{"title", "Groceries — Vantiro"}}).status,
            200u);
  EXPECT_TRUE(wait_for(
      [&] {
        return run_on_display(x_, "xdotool getwindowname " + main->id) == "Groceries — Vantiro";
      },
      10s));

  // The page is painted inside the window.
  run_on_display(x_, "xdotool windowsize " + main->id + " 1100 720");
  auto shot = std::filesystem::current_path() / "artefacts" / "main-window.png";
  EXPECT_TRUE(wait_for([&] { return save_screenshot(x_, describe(x_, main->id), shot) > 3u; }, 30s))
      << "blank window: " << shot;
  std::printf("screenshot of the main window: %s\n", shot.c_str());
}

// The main window waits behind the splash mapped off the screen, so that its
// page runs and paints, and goes on the screen only once it has painted.
TEST_F(NativeWindowsTest, TheMainWindowComesOnScreenPainted) {
  answer_first_start();
  auto app = start();
  std::optional<XWindow> splash;
  ASSERT_TRUE(
      wait_for([&] { return (splash = visible_window(x_, "Starting Vantiro")).has_value(); }, 60s));
  // The splash comes onto the screen with its first frame painted, never blank.
  auto splash_shot = std::filesystem::current_path() / "artefacts" / "splash-window.png";
  EXPECT_GT(save_screenshot(x_, *splash, splash_shot), 3u) << "blank splash: " << splash_shot;
  // Behind it the main window is mapped, off the screen, so that its page runs
  // and paints; unless it was shown in the meantime (logged before it moves).
  std::optional<XWindow> staged;
  ASSERT_TRUE(wait_for([&] { return (staged = mapped_window(x_, "Vantiro")).has_value(); }, 10s))
      << "the main window is not mapped while the splash shows";
  EXPECT_TRUE(!on_screen(*staged) || log().find("window \"main\" shown") != std::string::npos);
  ASSERT_TRUE(wait_for([&] { return visible_window(x_, "Vantiro").has_value(); }, 60s));
  ASSERT_TRUE(
      wait_for([&] { return log().find("window \"main\" shown") != std::string::npos; }, 10s));
  std::string text = log();
  EXPECT_NE(text.find("window \"main\" shown after its page painted"), std::string::npos) << text;
}

// "Pin window" reaches the desktop: the window manager keeps the main window
// above others, at start when the setting is on and at each change.
TEST_F(NativeWindowsTest, PinWindowKeepsTheMainWindowAbove) {
  x_.start_window_manager();
  answer_first_start({{"always_on_top", true}});
  auto app = start();
  std::optional<XWindow> main;
  ASSERT_TRUE(wait_for([&] { return (main = visible_window(x_, "Vantiro")).has_value(); }, 60s));
  auto above = [&] {
    return net_wm_state(x_, *main).find("_NET_WM_STATE_ABOVE") != std::string::npos;
  };
  EXPECT_TRUE(wait_for(above, 20s)) << "the page did not pin the window at start";
  EXPECT_EQ(app->ok("plugin:window|is_always_on_top"), true);

  for (bool on_top : {false, true}) {
    ASSERT_EQ(app->invoke("plugin:window|set_always_on_top", {{"alwaysOnTop", on_top}}).status,
              200u);
    EXPECT_TRUE(wait_for([&] { return above() == on_top; }, 10s))
        << "on top " << on_top << ": " << net_wm_state(x_, *main);
  }
}

TEST_F(NativeWindowsTest, ClipboardWritesReachOtherApplications) {
  auto app = start();
  ASSERT_TRUE(wait_for([&] { return visible_window(x_, "Vantiro").has_value(); }, 60s));

  ASSERT_EQ(app->invoke("plugin:clipboard|write_text", {{"text", "Milk, eggs — ünïcode"}}).status,
            200u);
  EXPECT_EQ(run_on_display(x_, "xclip -o -selection clipboard"), "Milk, eggs — ünïcode");

  ASSERT_EQ(
      app->invoke("plugin:clipboard|write_html", {{"html", "<b>Milk</b>"}, {"altText", "Milk"}})
          .status,
      200u);
  EXPECT_EQ(run_on_display(x_, "xclip -o -selection clipboard -t text/html"), "<b>Milk</b>");
  EXPECT_EQ(run_on_display(x_, "xclip -o -selection clipboard"), "Milk");

  auto read = app->invoke("plugin:clipboard|read_text");
  EXPECT_EQ(read.status, 422u);
}

// Keys pressed on the focused window through XTest, as a person would, with a
// pause for the page to act on them.
void press_keys(const Xvfb& x, const std::string& keys) {
  run_on_display(x, "xdotool key --delay 150 " + keys);
  std::this_thread::sleep_for(700ms);
}

std::string pdf_text(const Xvfb& x, const std::filesystem::path& pdf) {
  return run_on_display(x, "pdftotext '" + pdf.string() + "' -");
}

TEST_F(NativeWindowsTest, ExportPdfPrintsThePageOfTheWindow) {
  // A note in the notes folder, brought in by the start-up pass.
  write_file(home_.root() / "Documents" / "Vantiro" / "Groceries.md",
             "Milk, eggs and bread for Sunday");
  auto dest = home_.root() / "exports" / "Gro ceries #1 ü.pdf";
  std::filesystem::create_directories(dest.parent_path());
  answer_first_start();
  auto app = start({{"TARNWICK_DESKTOP_RECORD", (home_.root() / "desktop.jsonl").string()},
                    {"TARNWICK_DIALOG_ANSWER", Json(dest.string()).dump()}});
  std::optional<XWindow> main;
  ASSERT_TRUE(wait_for([&] { return (main = visible_window(x_, "Vantiro")).has_value(); }, 60s));
  run_on_display(x_, "xdotool windowfocus " + main->id);
  // The switcher can only find the note once the start-up pass brought it in.
  ASSERT_TRUE(wait_for(
      [&] { return app->invoke("list_notes").body.find("Groceries") != std::string::npos; }, 60s));

  // Open the note with the quick switcher; the window's title follows it.
  press_keys(x_, "ctrl+k");
  run_on_display(x_, "xdotool type --delay 50 Groceries");
  press_keys(x_, "Return");
  ASSERT_TRUE(wait_for(
      [&] {
        return run_on_display(x_, "xdotool getwindowname " + main->id) == "Groceries — Vantiro";
      },
      20s))
      << "the note did not open";

  // Its actions menu, by keyboard: from the title field back to the menu
  // button, then Export and PDF; the save dialog answers `dest`. A loaded
  // machine can take a key before the menu it belongs to is open: then the
  // menus are closed and the keys pressed again.
  std::string text;
  auto printed = [&] {
    text = pdf_text(x_, dest);
    return text.find("Milk, eggs and bread for Sunday") != std::string::npos;
  };
  for (int attempt = 0; attempt < 3 && !printed(); ++attempt) {
    if (attempt > 0) press_keys(x_, "Escape Escape");
    press_keys(x_, "F2");
    press_keys(x_, "shift+Tab Return");
    press_keys(x_, "Tab Tab Return");
    press_keys(x_, "Tab Return");
    wait_for(printed, 30s);
  }
  EXPECT_TRUE(printed()) << "PDF text: " << text;
  EXPECT_TRUE(read_file(dest).starts_with("%PDF-"));
  // The printed page is the note alone, under its title: none of the window's sidebar.
  EXPECT_TRUE(text.starts_with("Groceries\n")) << text;
  EXPECT_EQ(text.find("All Notes"), std::string::npos) << text;

  // Called without the page's print view, the window prints nothing of itself.
  auto bare = home_.root() / "exports" / "bare.pdf";
  ASSERT_EQ(app->invoke("export_pdf", {{"dest", bare.string()}}).status, 200u);
  EXPECT_TRUE(read_file(bare).starts_with("%PDF-"));
  EXPECT_EQ(pdf_text(x_, bare).find("Groceries"), std::string::npos);

  // A folder that does not exist: the printer ends without a file.
  auto missing = home_.root() / "no such folder" / "x.pdf";
  auto reply = app->invoke("export_pdf", {{"dest", missing.string()}});
  EXPECT_EQ(reply.status, 422u);
  EXPECT_EQ(Json::parse(reply.body), "PDF rendering failed — is the file open elsewhere?");
}

TEST_F(NativeWindowsTest, ClosingTheMainWindowEndsTheApplication) {
  auto app = start();
  std::optional<XWindow> main;
  ASSERT_TRUE(wait_for([&] { return (main = visible_window(x_, "Vantiro")).has_value(); }, 60s));
  ASSERT_EQ(app->invoke("plugin:window|close").status, 200u);
  EXPECT_EQ(app->wait_exit(30s), 0);
}

// Another application on the display that has the keyboard focus: what is
// dictated is meant for it. Ended with the test.
class DictationTarget {
 public:
  explicit DictationTarget(const Xvfb& x) : x_(x) {
    pid_ = std::stoi(run_on_display(
        x,
        "xmessage -geometry +200+200 -title 'Dictation target' 'Dictating here' >/dev/null 2>&1 & "
        "echo $!"));
    std::optional<XWindow> window;
    wait_for([&] { return (window = mapped_window(x, "Dictation target")).has_value(); }, 30s);
    if (!window) return;
    id_ = window->id;
    // Its process, as the focus probe reads it.
    run_on_display(
        x, "xprop -id " + id_ + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(pid_));
  }
  ~DictationTarget() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& id() const { return id_; }

  // Through the window manager when there is one: it tells which window is
  // active.
  void focus(bool window_manager) const {
    run_on_display(x_, std::string("xdotool ") +
                           (window_manager ? "windowactivate" : "windowfocus") + " " + id_);
  }
  bool focused() const { return run_on_display(x_, "xdotool getwindowfocus") == id_; }

 private:
  const Xvfb& x_;
  pid_t pid_ = -1;
  std::string id_;
};

struct Desktop {
  const char* name;
  bool window_manager;
};

void PrintTo(const Desktop& desktop, std::ostream* out) {
  *out << desktop.name;
}

class DictationWindowTest : public NativeWindowsTest,
                            public ::testing::WithParamInterface<Desktop> {
 protected:
  // A speech model that hears a phrase in anything, push-to-talk into other
  // applications, and a clip for the microphone.
  RunningApp::Environment ready_to_dictate() {
    auto model = home_.root() / "phrase.bin";
    write_tiny_whisper_model(model, phrase_model("hello"));
    auto clip = home_.root() / "clip.wav";
    audio::write_wav_16k(clip, tone_samples(2.0));
    {
      RunningApp headless(home_.root().string(), {"--headless"});
      headless.ok("add_custom_model", {{"path", model.string()}});
      headless.ok("set_active_model", {{"modelId", "custom:phrase.bin"}});
      headless.stop();
    }
    answer_first_start({{"system_dictation_enabled", true}});
    return {{"TARNWICK_FAKE_MIC", clip.string()}};
  }
};

// Held down, the push-to-talk key brings the dictation window onto the
// screen, painted, at its place, above the rest, while the application
// dictated into keeps the focus. The window is made once: each take shows it
// and its delivery puts it away again.
TEST_P(DictationWindowTest, ThePushToTalkKeyShowsTheDictationWindowPainted) {
  if (GetParam().window_manager) x_.start_window_manager();
  auto app = start(ready_to_dictate());
  ASSERT_TRUE(wait_for([&] { return visible_window(x_, "Vantiro").has_value(); }, 60s));
  DictationTarget target(x_);
  ASSERT_FALSE(target.id().empty()) << "the target application did not start";
  // Ready before the first take: painted, off the screen.
  ASSERT_TRUE(wait_for(
      [&] { return log().find("window \"dictation-pill\" painted") != std::string::npos; }, 60s))
      << "no dictation window made ready";
  EXPECT_FALSE(visible_window(x_, "Vantiro dictation"));

  std::string first_id;
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    // The main window takes the focus when it is shown, maybe after the target.
    ASSERT_TRUE(wait_for(
        [&] {
          target.focus(GetParam().window_manager);
          return target.focused();
        },
        10s))
        << "focus on " << run_on_display(x_, "xdotool getwindowfocus") << ", not on "
        << target.id();
    run_on_display(x_, "xdotool keydown ctrl+shift+space");
    auto pressed = std::chrono::steady_clock::now();
    std::optional<XWindow> pill;
    EXPECT_TRUE(
        wait_for([&] { return (pill = visible_window(x_, "Vantiro dictation")).has_value(); }, 20s))
        << "the dictation window did not come while the key was held";
    if (pill) {
      EXPECT_EQ(pill->x, (Xvfb::kWidth - 300) / 2);
      EXPECT_EQ(pill->y, Xvfb::kHeight - 52 - 96);
      EXPECT_EQ(pill->width, 300);
      EXPECT_EQ(pill->height, 52);
      std::string info = run_on_display(x_, "xwininfo -id " + pill->id);
      EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
      EXPECT_EQ(field(info, "Depth"), 32) << "not see-through: " << info;
      EXPECT_TRUE(target.focused()) << "the dictation window took the focus";
      auto shot = std::filesystem::current_path() / "artefacts" /
                  ("dictation-window-" + std::string(GetParam().name) + ".png");
      EXPECT_TRUE(wait_for([&] { return save_screenshot(x_, *pill, shot) > 3u; }, 10s))
          << "blank: " << shot;
      if (take == 1) first_id = pill->id;
      EXPECT_EQ(pill->id, first_id) << "a new window for the second take";
    }
    // Held as long as one speaks a word: a shorter take has nothing to deliver.
    std::this_thread::sleep_until(pressed + 1500ms);
    run_on_display(x_, "xdotool keyup space shift ctrl");
    // Delivered, the take's window goes away a moment later.
    EXPECT_TRUE(wait_for([&] { return !visible_window(x_, "Vantiro dictation"); }, 90s))
        << "the dictation window stayed after the take: " << log();
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DictationWindowTest,
                         ::testing::Values(Desktop{"bare", false}, Desktop{"jwm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantiro::test
