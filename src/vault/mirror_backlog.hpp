// Notes whose mirror files could not be written (a read-only or full disk, a
// removed drive, a file where a folder should be). Their changes stand in the
// database; their files are written again before every reconciliation pass,
// and the page hears of the trouble once, not at every save.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro::vault {

// The event that tells the page the notes folder cannot be written:
// {"dir": the notes folder, "error": what the first failing write answered}.
inline constexpr std::string_view kNotesDirUnwritableEvent = "notes-dir:unwritable";

class MirrorBacklog {
 public:
  void failed(std::string_view note_id, const std::filesystem::path& notes_dir,
              const AppError& error);
  void written(std::string_view note_id);
  std::vector<std::string> notes() const;
  // The payload of the event to send: the first failure since every file was
  // last written, given out once.
  std::optional<Json> take_news();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> notes_;
  std::optional<Json> news_;
  bool told_ = false;
};

// The warn line of a failed mirror write, "notes mirror: {}".
void log_mirror_failure(const AppError& error);

// The app's backlog, made at first use.
MirrorBacklog& mirror_backlog(shell::App& app);

// Sends the event when the backlog has news for the page.
void tell_page_of_mirror_failures(shell::App& app);

// Writes the files of the notes in the backlog, each as `mirror_note` does,
// and tells the page when they still cannot be written. Takes `Db` itself.
void write_mirrors_behind(shell::App& app, const std::filesystem::path& notes_dir);

}  // namespace vantiro::vault
