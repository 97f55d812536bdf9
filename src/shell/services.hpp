// The shell's own services, called by the page as "plugin:SERVICE|OPERATION".
// Only the windows granted them may use them; the splash window has none.
#pragma once

#include <functional>
#include <string_view>

#include "shell/router.hpp"

namespace vantiro::shell {

inline constexpr std::string_view kServicePrefix = "plugin:";

// Whether the window with this label may use the services.
using ServicePermission = std::function<bool(std::string_view label)>;

// Answers the call when its name is a service name and returns true; false
// for any other name.
bool dispatch_shell_service(App& app, Invocation& invocation, const ServicePermission& allowed);

// Whether the page asked for a restart ("process|restart"): the process
// starts itself again once the application has shut down.
bool restart_requested();

}  // namespace vantiro::shell
