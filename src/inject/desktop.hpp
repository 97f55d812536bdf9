// The desktop layer used for delivery and for the push-to-talk target: a
// registered `DesktopBackend` (tests), else the scripted stand-in named by
// TARNWICK_FAKE_DESKTOP, else X11 when a display answers, else none.
#pragma once

#include <memory>

#include "platform/input_desktop.hpp"
#include "shell/app.hpp"

namespace vantiro::inject {

struct DesktopBackend {
  std::shared_ptr<platform::InputDesktop> desktop;  // null: no desktop
};

std::shared_ptr<platform::InputDesktop> input_desktop(shell::App& app);

}  // namespace vantiro::inject
