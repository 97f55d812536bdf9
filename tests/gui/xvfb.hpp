// A private X server for one test: Xvfb on a free display, without a window
// manager, so what is seen is what the application itself did.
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

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs a shell command line on that display and answers its standard output
// without the final newline.
std::string run_on_display(const Xvfb& x, const std::string& command);

}  // namespace vantiro::test
