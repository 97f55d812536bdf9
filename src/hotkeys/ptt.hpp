// Push-to-talk: holding the hotkey records a take for the focused
// application, the note open in the editor or the Inbox; releasing it stops
// the take. Registration, the key handler and the settings commands.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/global_shortcuts.hpp"
#include "shell/app.hpp"
#include "shell/router.hpp"

namespace vantiro::hotkeys {

// The shortcut service in use: a registered one (tests script key events
// this way), else X11's, registered at first use.
struct ShortcutService {
  std::shared_ptr<platform::GlobalShortcuts> service;
};
platform::GlobalShortcuts& shortcut_service(shell::App& app);

// The instant of the last press of one registration; empty after a release.
struct PressRecord {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_press;
};

// Throws AppError::msg "invalid hotkey '...': ..." or "cannot register global
// hotkey '...': ...".
void register_ptt_hotkey(shell::App& app, const std::string& hotkey);

// Start-up: registers the stored hotkey when enabled; a stored key that needs
// a modifier but has none is replaced by the default (logged). A failure is
// logged and kept in `HotkeyStatus`, and start-up goes on.
void register_ptt_at_startup(shell::App& app);

void on_ptt_key(PressRecord& record, shell::App& app, platform::KeyState state);

// set_ptt_hotkey and hotkey_status.
std::span<const Command> hotkey_commands();

}  // namespace vantiro::hotkeys
