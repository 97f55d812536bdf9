// The small "dictation-pill" window that shows a push-to-talk take for
// another application. Created and closed through the shell's windows only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "shell/app.hpp"

namespace vantiro::inject {

inline constexpr const char* kPillLabel = "dictation-pill";
inline constexpr int kPillWidth = 300;
inline constexpr int kPillHeight = 52;

// Centred horizontally, its bottom edge 96 px above the monitor's bottom
// edge; none when the monitor is not known (the desktop then places it).
std::optional<std::pair<int, int>> pill_position(const std::optional<shell::Monitor>& monitor);

// "index.html?pill=1&app=" and the name, every byte but letters, digits,
// "-", "." and "_" percent-encoded.
std::string pill_url(const std::string& app_name);

// The pill's window for a take into the named application (placed on the
// monitor known now).
shell::WindowConfig pill_window(shell::App& app, const std::string& target_name);

// Has native windows keep a pill ready from the start, so that a take's pill
// is on the screen as soon as the key goes down.
void prepare_dictation_pill(shell::App& app);

// Closes any pill first, then opens a new one for the target's name.
void open_dictation_pill(shell::App& app, const std::string& target_name);
void close_dictation_pill(shell::App& app);
// Closes the pill 2.6 seconds from now.
void hide_pill_later(shell::App& app);

}  // namespace vantiro::inject
