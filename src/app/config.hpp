// The application's build-time configuration: product data, the windows that
// exist from the start and which windows may use the shell's services.
#pragma once

#include <string_view>
#include <vector>

#include "lib/product.hpp"
#include "shell/windows.hpp"

namespace vantiro::config {

// A fixed default port keeps the page's origin, and with it its local
// storage, the same across restarts.
inline constexpr uint16_t kDefaultPort = 47615;

// The windows created at start, in creation order: the splash, then main.
std::vector<shell::WindowConfig> startup_windows();

// The labels that may use the shell's services (the splash may not).
bool window_has_shell_services(std::string_view label);

}  // namespace vantiro::config
