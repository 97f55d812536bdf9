// The Markdown mirror: every note, trashed ones included, as one file in the
// notes folder holding exactly its content, named after its title, inside
// directories named after its folder chain (".trash" for trashed notes).
// `mirror_path` (relative, "/"-separated) and `mirror_hash` (SHA-256 of the
// bytes written) record where each file was written and what it held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/database.hpp"
#include "shell/app.hpp"

namespace vantiro::vault {

struct MirrorOptions {
  // Before a file is replaced or removed, an edit made to it outside the app
  // (its bytes match neither the recorded hash nor the new content) is kept
  // as a conflict copy beside it. Only the reconciliation, which has already
  // compared the file itself, turns this off.
  bool keep_outside_edits = true;
  // A file already at a free candidate name whose bytes equal the note's
  // content is taken over instead of writing a numbered copy (used when the
  // notes folder changed and the recorded paths were dropped).
  bool adopt_identical_files = false;
  // Notes whose files a reconciliation pass has just found unchanged since
  // they were remembered: a full re-mirror right after it takes their stamps
  // as seen instead of looking at the files again.
  const std::unordered_set<std::string>* confirmed = nullptr;
  // Asked between the steps of a full re-mirror (besides the app shutting
  // down): true ends it early, leaving the files written so far.
  std::function<bool()> stop_requested = nullptr;
};

// The recorded relative path of the note's mirror file, if any.
std::optional<std::string> get_mirror_path(db::Connection& conn, std::string_view note_id);

// Deletes the note's recorded mirror file, ignoring deletion failures. Paths
// that would leave the notes folder are not touched.
void remove_mirror_file(db::Connection& conn, const std::filesystem::path& notes_dir,
                        std::string_view note_id);

// Writes the note's mirror file where its current state puts it and records
// path and hash. A note file that is a link stays one: the file it leads to
// is written. The new file is swapped in atomically, and a version that
// another program put there meanwhile is kept as a conflict copy
// (vault/file_swap.hpp). When the file
// moves (new title, folder, trash), one transaction points the row at the new
// path and writes the old file down for removal before the new file appears,
// and the old file is removed only after the row names the new one; so a
// crash at any step leaves no second file of the note. The caller holds `Db`.
void write_mirror(db::Connection& conn, const std::filesystem::path& notes_dir,
                  std::string_view note_id, const MirrorOptions& options = {});

// Removes the old files that moves of notes' files left behind in
// `notes_dir` (a crash between writing a note's new file and removing its old
// one); an old file edited outside the app is kept as a conflict copy first.
// Before a reconciliation pass, which would take such a file for a new note.
void finish_mirror_removals(db::Connection& conn, const std::filesystem::path& notes_dir);

// Mirrors every note. A failing note does not stop the others; the first
// failure is thrown after all were tried (and then nothing is pruned), with
// the ids of the notes that failed in `failed` when given. Answers the number
// of notes.
uint64_t mirror_all_notes(db::Connection& conn, const std::filesystem::path& notes_dir,
                          const MirrorOptions& options = {},
                          std::vector<std::string>* failed = nullptr);

// Removes empty directories below `dir`, bottom-up, never the root nor the
// root's ".trash", never following links. True when `dir` was removed.
bool prune_empty_dirs(const std::filesystem::path& dir, bool is_root);

// Removes the directories of the file at `relative` (below `notes_dir`) that
// are empty, innermost first; never the notes folder nor its ".trash". True
// when one was removed.
bool prune_empty_parents(const std::filesystem::path& notes_dir, const std::string& relative);

// These take `Db` themselves and only log their failures.
void mirror_note(shell::App& app, std::string_view note_id);
void remirror_all(shell::App& app, const MirrorOptions& options = {});

// Settles the files that a crash left moved out of notes' places
// (vault/file_swap.hpp): each is removed when some note holds its bytes, else
// kept as a conflict copy beside the file it came from. At start, before the
// reconciliation. Takes `Db` itself and only logs its failures.
void settle_leftover_aside_files(shell::App& app);

// Makes `dir` (trimmed; absolute) the notes folder and mirrors every note into
// it; answers the number of notes. When the folder really changes, the paths
// recorded for the old folder are dropped first, so no file in the new folder
// is taken for a note's own. The old folder is left as it is.
// The ids of notes whose files failed go to `failed` when given.
uint64_t set_notes_dir(db::Db& db, std::string_view dir,
                       std::vector<std::string>* failed = nullptr);

// Saves `bytes` as "{stem} (conflict {local time}).md" beside `file`, with " 2",
// " 3", ... added when that name exists; never replaces a file. Answers the
// path written.
std::filesystem::path keep_conflict_copy(const std::filesystem::path& file, std::string_view bytes);

// Keeps `bytes`, a version of the note that is about to be replaced, as a
// conflict copy beside its mirror file (in the notes folder itself when it has
// none yet), named as `keep_conflict_copy` names it. Answers the copy's path
// relative to the notes folder, "/"-separated. The caller holds `Db`.
std::string keep_note_conflict_copy(db::Connection& conn, const std::filesystem::path& notes_dir,
                                    std::string_view note_id, std::string_view bytes);

}  // namespace vantiro::vault
