// How the native windows first appear. The application starts under a
// private X server (no window manager) while a watcher copies each mapped
// window's area of the screen every 20 ms; a copy whose pixels are all one
// colour is a blank frame. For the splash and the main window it prints when
// each was first on screen, when it was first seen painted, and the longest
// stretch it was on screen blank. The yardstick, watched the same way in the
// same run: xmessage, a plain X window that draws its text itself.
// With --window-manager the starts run under JWM (the windows then go
// through the window manager when they come onto the screen).
//   build/bench/first_paint_bench [RUNS] [--window-manager]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gui/xvfb.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantiro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 20ms;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What the watcher saw of one window (by its title).
struct Sighting {
  std::optional<double> first_on_screen_ms;
  std::optional<double> first_painted_ms;
  double longest_blank_ms = 0;
  int blank_frames = 0;
  int frames = 0;
  // Start of the blank stretch in progress.
  std::optional<double> blank_since_ms;

  void saw(double at_ms, bool blank) {
    ++frames;
    if (!first_on_screen_ms) first_on_screen_ms = at_ms;
    if (blank) {
      ++blank_frames;
      if (!blank_since_ms) blank_since_ms = at_ms;
      return;
    }
    if (!first_painted_ms) first_painted_ms = at_ms;
    end_blank(at_ms);
  }
  // The stretch lasts until the first frame that is painted or without the window.
  void end_blank(double at_ms) {
    if (!blank_since_ms) return;
    longest_blank_ms = std::max(longest_blank_ms, at_ms - *blank_since_ms);
    blank_since_ms.reset();
  }
};

// True when every pixel of an 8 px grid over the image has one colour.
bool blank(XImage* image) {
  std::set<unsigned long> colours;
  for (int y = 0; y < image->height; y += 8) {
    for (int x = 0; x < image->width; x += 8) {
      colours.insert(XGetPixel(image, x, y));
      if (colours.size() > 1) return false;
    }
  }
  return true;
}

int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// Copies the screen under each viewable top-level window with one of the
// given titles every 20 ms, until told to stop.
class Watcher {
 public:
  Watcher(const std::string& display, std::set<std::string> titles)
      : display_name_(display), titles_(std::move(titles)) {}

  void start() {
    started_ = Clock::now();
    thread_ = std::thread([this] { run(); });
  }
  std::map<std::string, Sighting> stop() {
    stopping_ = true;
    thread_.join();
    return sightings_;
  }
  // Whether the window has been seen painted, then gone (or painted for `settle`).
  bool painted(const std::string& title) {
    std::lock_guard lock(mutex_);
    return sightings_[title].first_painted_ms.has_value();
  }
  double mean_interval_ms() const { return frames_ > 1 ? total_ms_ / (frames_ - 1) : 0; }
  double max_interval_ms() const { return max_interval_ms_; }

 private:
  void run() {
    Display* display = XOpenDisplay(display_name_.c_str());
    if (!display) return;
    XSetErrorHandler(ignore_x_errors);  // windows come and go between calls
    Window root = DefaultRootWindow(display);
    int screen_width = DisplayWidth(display, DefaultScreen(display));
    int screen_height = DisplayHeight(display, DefaultScreen(display));
    std::optional<double> last_ms;
    while (!stopping_) {
      auto tick = Clock::now();
      double at_ms = ms_between(started_, tick);
      std::set<std::string> seen;
      Window root_back = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      XGrabServer(display);  // one consistent copy of the screen
      if (XQueryTree(display, root, &root_back, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
          look_at(display, children[i], screen_width, screen_height, at_ms, seen);
        if (children) XFree(children);
      }
      XUngrabServer(display);
      XSync(display, False);
      {
        std::lock_guard lock(mutex_);
        for (auto& [title, sighting] : sightings_) {
          if (!seen.contains(title)) sighting.end_blank(at_ms);
        }
      }
      if (last_ms) {
        total_ms_ += at_ms - *last_ms;
        max_interval_ms_ = std::max(max_interval_ms_, at_ms - *last_ms);
      }
      last_ms = at_ms;
      ++frames_;
      std::this_thread::sleep_until(tick + kInterval);
    }
    XCloseDisplay(display);
  }

  // A top-level window, or under a window manager the client window inside
  // its frame.
  void look_at(Display* display, Window window, int screen_width, int screen_height, double at_ms,
               std::set<std::string>& seen, int depth = 0) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    if (attributes.map_state != IsViewable) return;
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) {
      Window root_back = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (depth == 0 && XQueryTree(display, window, &root_back, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
          look_at(display, children[i], screen_width, screen_height, at_ms, seen, depth + 1);
        }
        if (children) XFree(children);
      }
      return;
    }
    std::string title = name;
    XFree(name);
    if (!titles_.contains(title)) return;
    int x = 0, y = 0;
    Window child = 0;
    Window root = DefaultRootWindow(display);
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    // The part of the window on the screen; a window placed off the screen
    // is not seen, nor one waiting off it with a pixel or two showing.
    int left = std::max(x, 0), top = std::max(y, 0);
    int right = std::min(x + attributes.width, screen_width);
    int bottom = std::min(y + attributes.height, screen_height);
    if (right - left <= 2 || bottom - top <= 2) return;
    XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!image) return;
    bool empty = blank(image);
    XDestroyImage(image);
    seen.insert(title);
    std::lock_guard lock(mutex_);
    sightings_[title].saw(at_ms, empty);
  }

  std::string display_name_;
  std::set<std::string> titles_;
  Clock::time_point started_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Sighting> sightings_;
  int frames_ = 0;
  double total_ms_ = 0;
  double max_interval_ms_ = 0;
};

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

std::string figure(const std::optional<double>& ms) {
  char text[32];
  if (!ms) return "never";
  std::snprintf(text, sizeof text, "%.0f ms", *ms);
  return text;
}

void print_row(const char* what, const Sighting& sighting) {
  std::printf(
      "  %-18s on screen at %-9s painted at %-9s longest blank %4.0f ms (%d of %d frames blank)\n",
      what, figure(sighting.first_on_screen_ms).c_str(), figure(sighting.first_painted_ms).c_str(),
      sighting.longest_blank_ms, sighting.blank_frames, sighting.frames);
}

// A returning user's data folder, so the main window opens on its notes.
void prepare_home(const test::TempHome& home) {
  test::RunningApp headless(home.root().string(), {"--headless"});
  for (const char* key : {"onboarding_done", "crash_prompt_done"}) {
    headless.ok("set_setting", {{"key", key}, {"value", true}});
  }
  headless.ok("set_setting", {{"key", "show_startup_tips"}, {"value", false}});
  headless.ok("create_note", {{"title", "Groceries"}, {"content", "Milk, eggs and bread"}});
  headless.stop();
}

// One start of the application; the main window has the product's name as title.
std::map<std::string, Sighting> watch_application(const test::Xvfb& x) {
  test::TempHome home;
  prepare_home(home);
  Watcher watcher(x.display(), {"Starting Vantiro", "Vantiro"});
  watcher.start();
  {
    test::RunningApp app(
        home.root().string(), {},
        {{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    wait_for([&] { return watcher.painted("Vantiro"); }, 60s);
    // The splash closes after the switch; keep watching the main window a while.
    std::this_thread::sleep_for(1500ms);
    app.stop();
  }
  auto sightings = watcher.stop();
  std::printf("  (copies every %.1f ms on average, %.1f ms at most)\n", watcher.mean_interval_ms(),
              watcher.max_interval_ms());
  return sightings;
}

Sighting watch_xmessage(const test::Xvfb& x) {
  Watcher watcher(x.display(), {"xmessage"});
  watcher.start();
  std::string display = "DISPLAY=" + x.display();
  char* argv[] = {const_cast<char*>("xmessage"), const_cast<char*>("-center"),
                  const_cast<char*>("Starting Vantiro: Your private, offline notebook"), nullptr};
  char* envp[] = {display.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmessage", nullptr, nullptr, argv, envp) != 0) {
    watcher.stop();
    return {};
  }
  wait_for([&] { return watcher.painted("xmessage"); }, 20s);
  std::this_thread::sleep_for(300ms);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return watcher.stop()["xmessage"];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool window_manager = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--window-manager") {
      window_manager = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  test::Xvfb x;
  if (window_manager) x.start_window_manager();
  std::printf("first paint of the native windows, %d starts, screen copied every %lld ms\n", runs,
              static_cast<long long>(kInterval.count()));
  double worst_splash = 0, worst_main = 0, worst_yardstick = 0;
  for (int run = 1; run <= runs; ++run) {
    std::printf("start %d:\n", run);
    auto sightings = watch_application(x);
    auto yardstick = watch_xmessage(x);
    print_row("splash", sightings["Starting Vantiro"]);
    print_row("main window", sightings["Vantiro"]);
    print_row("xmessage", yardstick);
    worst_splash = std::max(worst_splash, sightings["Starting Vantiro"].longest_blank_ms);
    worst_main = std::max(worst_main, sightings["Vantiro"].longest_blank_ms);
    worst_yardstick = std::max(worst_yardstick, yardstick.longest_blank_ms);
  }
  std::printf(
      "longest blank stretch over all starts: splash %.0f ms, main window %.0f ms, "
      "xmessage %.0f ms\n",
      worst_splash, worst_main, worst_yardstick);
  return 0;
}
