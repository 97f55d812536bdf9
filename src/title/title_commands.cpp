/*
 * Builds its command table once, on the first call; the handler passes the database and the call's
 * id to auto_title_note.
 */
#include "title/title_commands.hpp"

#include "title/auto_title.hpp"

namespace vantiro::title {

std::span<const Command> title_commands() {
  static const Command kCommands[] = {
      {"auto_title_note", true,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto id = call.text("id");
         return auto_title_note(call.app(), db, id);
       }},
  };
  return kCommands;
}

}  // namespace vantiro::title
