// Catches the X errors of a few requests instead of letting Xlib's default
// handler end the process. One trap at a time in the whole process.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace vantiro::platform {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to process the requests so far; the first error's
  // code, if any.
  std::optional<int> error();
  std::string describe(int code) const;

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace vantiro::platform
