/*
 * Holds a process-wide lock from constructor to destructor while its own Xlib error handler keeps
 * the first error code; nesting two traps on one thread would deadlock. XSync before each handler
 * swap delivers earlier requests' errors to the handler then in place.
 */
#include "platform/x11_errors.hpp"

#include <mutex>

namespace vantiro::platform {
namespace {

std::mutex trap_mutex;
int first_error = 0;

int record_error(Display*, XErrorEvent* event) {
  if (first_error == 0) first_error = event->error_code;
  return 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  trap_mutex.lock();
  XSync(display_, False);
  first_error = 0;
  previous_ = XSetErrorHandler(record_error);
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
  trap_mutex.unlock();
}

std::optional<int> X11ErrorTrap::error() {
  XSync(display_, False);
  if (first_error == 0) return std::nullopt;
  return first_error;
}

std::string X11ErrorTrap::describe(int code) const {
  char text[256] = {};
  XGetErrorText(display_, code, text, sizeof text);
  return text;
}

}  // namespace vantiro::platform
