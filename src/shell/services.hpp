// The shell's own services, called by the page as "plugin:SERVICE|OPERATION".
// Only the windows granted them may use them; the splash window has none.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/router.hpp"

namespace vantiro::shell {

inline constexpr std::string_view kServicePrefix = "plugin:";

// Whether the window with this label may use the services.
using ServicePermission = std::function<bool(std::string_view label)>;

// Answers the call when its name is a service name and returns true; false
// for any other name.
bool dispatch_shell_service(App& app, Invocation& invocation, const ServicePermission& allowed);

// Runs `close` (on the UI thread) once the window's pages have saved what
// they hold: they are asked to by the event "window:flush" (with the window's
// label), and `close` runs when `pages` of them answered ("window|flushed")
// or after `bound`, whichever comes first, and only once. Typing a page had
// not saved yet is thus not lost with it.
void close_after_flush(App& app, const std::string& label, std::chrono::milliseconds bound,
                       std::function<void()> close, size_t pages = 1);

// Whether the page asked for a restart ("process|restart"): the process
// starts itself again once the application has shut down.
bool restart_requested();

}  // namespace vantiro::shell
