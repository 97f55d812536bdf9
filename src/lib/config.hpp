// The application's build-time configuration: product data, the windows that
// exist from the start and which windows may use the shell's services.
#pragma once

#include <string_view>
#include <vector>

#include "shell/windows.hpp"

namespace vantiro::config {

inline constexpr std::string_view kProductName = "Vantiro";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.morvale.vantiro";
inline constexpr std::string_view kDescription =
    "Offline-first AI note-taking: local speech-to-text and semantic note linking";
inline constexpr std::string_view kUserAgent = "Vantiro/0.1.0";
// A fixed default port keeps the page's origin, and with it its local
// storage, the same across restarts.
inline constexpr uint16_t kDefaultPort = 47615;

// The windows created at start, in creation order: the splash, then main.
std::vector<shell::WindowConfig> startup_windows();

// The labels that may use the shell's services (the splash may not).
bool window_has_shell_services(std::string_view label);

}  // namespace vantiro::config
