/*
 * Reads the push-to-talk settings and, in a migration that a marker row limits to one completed
 * run, replaces a stored "ctrl+space" with the default hotkey.
 */
#include "hotkeys/ptt_settings.hpp"

#include "db/settings.hpp"
#include "lib/logging.hpp"

namespace vantiro::hotkeys {

PttSettings read_ptt_settings(db::Db& db) {
  PttSettings settings;
  auto conn = db.lock();
  // A missing value or one of the wrong type leaves the struct's default. Both reads share one
  // lock, so they belong to the same moment.
  if (auto hotkey = db::get_setting(*conn, "ptt_hotkey"); hotkey && hotkey->is_string()) {
    settings.hotkey = hotkey->get<std::string>();
  }
  if (auto enabled = db::get_setting(*conn, "ptt_enabled"); enabled && enabled->is_boolean()) {
    settings.enabled = enabled->get<bool>();
  }
  return settings;
}

void migrate_ptt_hotkey(db::Connection& conn) {
  static const auto log = logging::logger(logging::target::hotkeys);
  // The marker's presence counts, not its value. It is also written when there was nothing to
  // replace, so a user who picks ctrl+space later keeps it.
  if (db::get_setting(conn, "ptt_hotkey_migrated")) return;
  auto current = db::get_setting(conn, "ptt_hotkey");
  if (current && current->is_string() && current->get<std::string>() == "ctrl+space") {
    try {
      conn.execute(
          "INSERT INTO settings (key, value) VALUES ('ptt_hotkey', ?1)\n"
          "             ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          dump_json(SortedJson(kDefaultHotkey)));
      log->info("push-to-talk hotkey migrated: ctrl+space -> {}", kDefaultHotkey);
    } catch (const AppError& error) {
      // Without the marker the migration runs again at the next start.
      log->warn("hotkey migration: {}", error.display());
      return;
    }
  }
  try {
    conn.execute(
        "INSERT INTO settings (key, value) VALUES ('ptt_hotkey_migrated', 'true')\n"
        "         ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  } catch (const AppError& error) {
    log->warn("hotkey migration: {}", error.display());
  }
}

}  // namespace vantiro::hotkeys
