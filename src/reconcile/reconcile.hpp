// Reconciliation with the notes folder: edits, new files, renames and
// deletions made by other programs come back into the database, and no
// version of a note is dropped on the way (a conflict keeps both sides).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/database.hpp"
#include "shell/app.hpp"
#include "shell/router.hpp"

namespace vantiro::reconcile {

struct ReconcileStats {
  uint64_t imported = 0;
  uint64_t created = 0;
  uint64_t trashed = 0;
  uint64_t remirrored = 0;
  uint64_t conflicts = 0;

  // What the page is told: every change except files written again.
  uint64_t reported() const { return imported + created + trashed + conflicts; }
};

struct PassResult {
  ReconcileStats stats;
  // Notes whose content now holds text that came from their file.
  std::vector<std::string> changed_notes;
  // Live notes whose files were found holding their content, unchanged since
  // they were remembered.
  std::unordered_set<std::string> confirmed;
  // The pass was asked to stop and returned before it was done; what it
  // committed stays, and the next pass goes on with the rest.
  bool stopped = false;
};

struct PassOptions {
  // A mirror file the walk did not see and a direct look cannot find is
  // looked for once more after this pause before its note is trashed, so an
  // editor in the middle of a save (old file renamed away, new one not yet in
  // place) does not send the note to the trash.
  std::chrono::milliseconds vanish_grace{250};
  // Called after the files were compared and before any change is applied
  // (tests make edits race the pass here).
  std::function<void()> before_apply;
  // Called when a batch of new files has been read and before `Db` is taken
  // to make their notes (tests change the files or the notes here).
  std::function<void()> before_new_notes_locked;
  // Asked between batches; true makes the pass return at once.
  std::function<bool()> stop_requested;
};

// One comparison of every Markdown file in the notes folder with every live
// note. A file whose size, modification time (ns), device and inode are the
// ones remembered from when it last held its note's content
// (vault/file_stamps.hpp), and whose note has not changed since (same
// `updated_at`, `mirror_path` and `mirror_hash`), is passed over unread;
// every file found holding its note's content is remembered, for the next
// pass in this process or a later one. The folder is walked and the files
// read and compared without holding `Db`; it is taken a few milliseconds at a
// time to read rows, to remember files and to apply each change, and every
// change is decided again under it from the row and the file as they are
// then, so an edit made meanwhile, in the app or outside, is never
// overwritten. New files become notes a batch at a time, each batch in one
// transaction (note row, mirror path and file stamp together), so a kill
// leaves every file either a note with its path or no note at all. Takes
// `Db` itself.
PassResult reconcile_pass(db::Db& db, const std::filesystem::path& notes_dir,
                          const PassOptions& options = {});

enum class RunOutcome { Skipped, Succeeded, Failed };

// One run: throttled to one per 15 s unless forced, one at a time in the
// process; it stops between batches once the app shuts down, and gives the
// memory it freed back to the system. Takes `Db` itself; reports to the log,
// "note:changed-externally" for each note given text from its file and
// "external-notes-changed" with the count of changes.
RunOutcome run_reconcile(shell::App& app, bool force);

// A forced run, then every mirror file written again, but only after a run
// that succeeded: a failed one may have left outside edits unread.
void startup_sync_job(shell::App& app);

// An unforced run 60 s after start and 60 s after the end of each run, on
// the async runtime's timer; the runs themselves go to the blocking pool.
void reconcile_loop(shell::App& app);

// An unforced run (on the blocking pool) when the main window gains focus.
void on_main_window_event(shell::App& app, bool focused);

std::span<const Command> reconcile_commands();

}  // namespace vantiro::reconcile
