// A private X server for one test: Xvfb on a free display, without a window
// manager (unless the test starts one), so what is seen is what the
// application itself did.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantiro::test {

class Xvfb {
 public:
  static constexpr int kWidth = 1600;
  static constexpr int kHeight = 1000;

  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

  // Starts a small window manager (JWM, without panels) on the display and
  // waits until it has taken over the screen; ended with the server.
  void start_window_manager();

 private:
  pid_t pid_ = -1;
  pid_t window_manager_ = -1;
  std::string window_manager_config_;
  std::string display_;
};

// Runs a shell command line on that display and answers its standard output
// without the final newline.
std::string run_on_display(const Xvfb& x, const std::string& command);

}  // namespace vantiro::test
