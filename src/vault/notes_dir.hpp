// Where the notes folder is: the setting `notes_dir` when it holds a non-blank
// string, else "Vantiro" (or an existing older "Tarnwick") in the user's
// Documents folder. Resolved afresh at each use.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "shell/app.hpp"

namespace vantiro::vault {

// The folder for a configured value (none: not set). Throws Msg "cannot
// resolve the Documents folder: unknown path" when there is no home.
std::filesystem::path default_notes_dir(const std::optional<std::string>& configured);

// The caller holds `Db`.
std::filesystem::path resolve_notes_dir(db::Connection& conn);

// Takes `Db` itself for the settings read only: the caller must not hold it.
std::filesystem::path app_notes_dir(shell::App& app);

// The stored `notes_dir` when it is a string; none otherwise. The caller
// holds `Db`.
std::optional<std::string> configured_notes_dir(db::Connection& conn);

// The setting `notes_dir` kept in memory for the page transport's thread,
// which must never wait for `Db` (a reconciliation pass can hold it for
// seconds). Every writer of the setting refreshes it.
class NotesDirSetting {
 public:
  explicit NotesDirSetting(std::optional<std::string> configured)
      : configured_(std::move(configured)) {}
  std::optional<std::string> get() const;
  void set(std::optional<std::string> configured);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> configured_;
};

// Reads the setting again into the app's NotesDirSetting. Takes `Db`.
void refresh_notes_dir_setting(shell::App& app);

// The notes folder from the remembered setting; never takes `Db`. Throws like
// default_notes_dir, and std::logic_error when the setting is not managed.
std::filesystem::path remembered_notes_dir(shell::App& app);

// The managed `Db`; a missing state is a programming fault (std::logic_error).
db::Db& require_db(shell::App& app);

}  // namespace vantiro::vault
