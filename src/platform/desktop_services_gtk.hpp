// The desktop services with GTK: message boxes and the desktop's own file
// dialogs (through the portal where one runs), and the X or Wayland clipboard.
// Their calls run on the UI thread, which runs GTK's main loop.
#pragma once

#include <memory>

#include "platform/desktop_services.hpp"

namespace vantiro::platform {

std::unique_ptr<DesktopServices> make_gtk_desktop_services();

}  // namespace vantiro::platform
