/*
 * Serves the trashing, restoring and purging of notes and folders. Trashing and restoring change
 * the rows first and then let the mirror follow. A purge goes the other way round: under one lock
 * the mirror files go first and the rows after them, and the paths of the recordings come back to
 * the handler, which deletes those files once the lock is gone.
 */
#include "notes/trash_commands.hpp"

#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/recordings.hpp"
#include "db/trash.hpp"
#include "vault/mirror.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::notes {
namespace {

namespace fs = std::filesystem;
using db::Db;

// Removes the mirror files of the notes, when the notes folder is known.
void remove_mirror_files(db::Connection& conn, const std::vector<std::string>& note_ids) {
  std::optional<fs::path> notes_dir;
  try {
    notes_dir = vault::resolve_notes_dir(conn);
  } catch (const AppError&) {
    // Returning normally lets the caller's purge of the rows go ahead without the mirror files.
    return;
  }
  for (const auto& id : note_ids) {
    // The try sits inside the loop so that one failing note does not keep the files of the others
    // in place.
    try {
      vault::remove_mirror_file(conn, *notes_dir, id);
    } catch (const AppError&) {
      // A path that cannot be read leaves its file; the row goes anyway.
    }
  }
}

// Takes the paths a purge returned. Callers run it after that purge has given up its lock, so
// deleting files does not hold up other users of `Db`.
void remove_recording_files(const std::vector<std::string>& paths) {
  for (const auto& path : paths) db::remove_recording_file(path);
}

// The purges remove the notes' files while they hold `Db`, before the rows go.
std::vector<std::string> purge_note(Db& store, const std::string& id) {
  // Named, unlike the handlers' temporary locks, so that it lasts until the function returns: no
  // other holder of `Db` gets in between the removal of the file and that of the row.
  auto conn = store.lock();
  remove_mirror_files(*conn, {id});
  return db::purge_note(*conn, id);
}

std::vector<std::string> purge_folder(Db& store, const std::string& id) {
  auto conn = store.lock();
  // The ids are asked for while the rows still exist; after the purge below there would be nothing
  // left to find them by.
  remove_mirror_files(*conn, db::note_ids_trashed_with(*conn, id));
  return db::purge_folder(*conn, id);
}

std::vector<std::string> empty_trash(Db& store) {
  auto conn = store.lock();
  remove_mirror_files(*conn, db::trashed_note_ids(*conn));
  return db::empty_trash(*conn);
}

}  // namespace

std::span<const Command> trash_commands() {
  // `Db` is held for the statements only: the mirror takes it itself, and
  // recording files are deleted after it is released.
  static const Command kCommands[] = {
      {"trash_note", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         db::mark_note_trashed(*store.lock(), id);
         // The mirror is given only the id, so the row has to carry its new state before this
         // call.
         vault::mirror_note(call.app(), id);
         return nullptr;
       }},
      {"restore_note", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         db::restore_note(*store.lock(), id);
         vault::mirror_note(call.app(), id);
         return nullptr;
       }},
      {"purge_note", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         // Picks the helper above, which takes the `Db` and locks it; `db::purge_note` wants a
         // connection that is already locked.
         auto recordings = purge_note(store, id);
         remove_recording_files(recordings);
         return nullptr;
       }},
      {"empty_trash", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto recordings = empty_trash(store);
         remove_recording_files(recordings);
         return nullptr;
       }},
      {"trash_folder", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         db::trash_folder(*store.lock(), id);
         // A folder can hold many notes, so the whole mirror is brought in line instead of a
         // single note.
         vault::remirror_all(call.app());
         return nullptr;
       }},
      {"restore_folder", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         db::restore_folder(*store.lock(), id);
         vault::remirror_all(call.app());
         return nullptr;
       }},
      {"purge_folder", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         auto recordings = purge_folder(store, id);
         remove_recording_files(recordings);
         return nullptr;
       }},
      {"list_trash", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         return db::list_trash(*store.lock());
       }},
  };
  return kCommands;
}

}  // namespace vantiro::notes
