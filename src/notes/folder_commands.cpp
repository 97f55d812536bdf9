/*
 * Turns the page's folder requests into calls on the folder store and answers with JSON or null.
 * Each handler fetches the shared `Db`, reads its arguments, if it has any, and only then locks
 * the store, for the length of one statement. Moving or renaming a folder is followed by a
 * remirror of all notes; listing, creating and reordering touch the store alone.
 */
#include "notes/folder_commands.hpp"

#include "db/database.hpp"
#include "db/folders.hpp"
#include "vault/mirror.hpp"

namespace vantiro::notes {
namespace {

using db::Db;
using db::Folder;

Json folder_list(std::vector<Folder>&& folders) {
  Json list = Json::array();
  for (const auto& folder : folders) list.push_back(to_json(folder));
  return list;
}

}  // namespace

std::span<const Command> folder_commands() {
  // Built once, on the first call; the returned span points into this static array, so it stays
  // valid after the function returns.
  static const Command kCommands[] = {
      {"list_folders", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         return folder_list(db::list_live_folders(*store.lock()));
       }},
      {"create_folder", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto name = call.text("name");
         auto parent_id = call.optional_text("parentId");
         return db::to_json(db::insert_folder(*store.lock(), name, parent_id));
       }},
      {"move_folder", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         auto parent_id = call.optional_text("parentId");
         db::move_folder_row(*store.lock(), id, parent_id);
         // The temporary lock ended with the statement above, so the mirror can take `Db` itself.
         vault::remirror_all(call.app());
         return nullptr;
       }},
      {"rename_folder", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto id = call.text("id");
         auto name = call.text("name");
         db::rename_folder_row(*store.lock(), id, name);
         vault::remirror_all(call.app());
         return nullptr;
       }},
      {"reorder_folders", false,
       [](Call& call) -> Json {
         auto& store = call.state<Db>("db");
         auto ids = call.text_list("ids");
         db::reorder_folder_rows(*store.lock(), ids);
         return nullptr;
       }},
  };
  return kCommands;
}

}  // namespace vantiro::notes
