// Push-to-talk in the real executable: without a display the registration
// error is reported; under Xvfb a held hotkey types the phrase into another
// X client.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "audio/wav.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"

// Xlib last: its macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PushToTalkApp, WithoutADisplayHotkeyStatusAnswersTheRegistrationError) {
  TempHome home;
  RunningApp app(home.root().string(), {}, {{"DISPLAY", ""}});
  auto status = app.invoke("hotkey_status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(Json::parse(status.body),
            "cannot register global hotkey 'ctrl+shift+space': no X display (DISPLAY is not set)");
  auto devices = app.invoke("list_audio_devices");
  EXPECT_EQ(devices.status, 200u) << devices.body;
  EXPECT_TRUE(Json::parse(devices.body).is_array()) << devices.body;
}

// Debian's Xvfb on a display number of our own, gone with the test.
class Xvfb {
 public:
  Xvfb() {
    for (int number = 140 + getpid() % 300; number < 999; ++number) {
      if (!fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        name_ = ":" + std::to_string(number);
        break;
      }
    }
    pid_ = fork();
    if (pid_ == 0) {
      execlp("Xvfb", "Xvfb", name_.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto socket = "/tmp/.X11-unix/X" + name_.substr(1);
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  }
  ~Xvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// A window that takes the keyboard focus and collects what is typed into it.
class TypingTarget {
 public:
  explicit TypingTarget(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~TypingTarget() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Reads key presses until the text holds `wanted` or the time is up.
  std::string read_until(const std::string& wanted, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd watch{ConnectionNumber(display_), POLLIN, 0};
    while (text_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      ::poll(&watch, 1, 100);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type != KeyPress) continue;
        char buffer[16];
        KeySym sym;
        const int length = XLookupString(&event.xkey, buffer, sizeof buffer, &sym, nullptr);
        text_.append(buffer, length);
      }
    }
    return text_;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  std::string text_;
};

void run(const std::vector<std::string>& command, const std::string& display) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command[0];
}

TEST(PushToTalkApp, UnderXvfbTheHeldHotkeyTypesThePhraseIntoTheFocusedClient) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps";
  }
  TempHome home;
  Xvfb xvfb;
  TypingTarget target(xvfb.name());
  ASSERT_TRUE(target.ok()) << "Xvfb did not start on " << xvfb.name();

  const auto clip = home.root() / "clip.wav";
  audio::write_wav_16k(clip, tone_samples(2.0));
  write_tiny_whisper_model(home.root() / "phrase.bin", phrase_model("hello world"));
  RunningApp app(home.root().string(), {},
                 {{"DISPLAY", xvfb.name()}, {"TARNWICK_FAKE_MIC", clip.string()}});
  ASSERT_EQ(
      app.invoke("add_custom_model", {{"path", (home.root() / "phrase.bin").string()}}).status,
      200u);
  ASSERT_EQ(app.invoke("set_active_model", {{"modelId", "custom:phrase.bin"}}).status, 200u);
  ASSERT_EQ(
      app.invoke("set_setting", {{"key", "system_dictation_enabled"}, {"value", true}}).status,
      200u);
  EXPECT_EQ(Json::parse(app.invoke("hotkey_status").body), Json(nullptr));

  run({"xdotool", "keydown", "ctrl+shift+space"}, xvfb.name());
  std::this_thread::sleep_for(1500ms);
  run({"xdotool", "keyup", "space", "shift", "ctrl"}, xvfb.name());

  EXPECT_EQ(target.read_until("hello world", 90s), "hello world");
}

}  // namespace
}  // namespace vantiro::test
