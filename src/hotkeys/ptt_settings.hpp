// The push-to-talk settings and the last registration error.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "db/database.hpp"

namespace vantiro::hotkeys {

inline constexpr std::string_view kDefaultHotkey = "ctrl+shift+space";

struct PttSettings {
  std::string hotkey{kDefaultHotkey};
  bool enabled = true;
};

// Reads `ptt_hotkey` (a JSON string) and `ptt_enabled` (a JSON boolean),
// falling back to the defaults; takes `Db` itself.
PttSettings read_ptt_settings(db::Db& db);

// Rewrites the old default "ctrl+space" to "ctrl+shift+space" once, and marks
// the migration done. The caller holds `Db`. Failures are logged, never thrown.
void migrate_ptt_hotkey(db::Connection& conn);

// The managed state `HotkeyStatus`: the text of the last failed registration.
struct HotkeyStatus {
  std::mutex mutex;
  std::optional<std::string> error;

  void set(std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    error = std::move(text);
  }
  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return error;
  }
};

}  // namespace vantiro::hotkeys
