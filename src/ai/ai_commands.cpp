/*
 * Binds three command names to handlers that take the database and text arguments from the call,
 * pass them to the key, action and tag code, and answer with the result as JSON.
 */
#include "ai/ai_commands.hpp"

#include "ai/actions.hpp"
#include "ai/key.hpp"
#include "ai/tags.hpp"

namespace vantiro::ai {

std::span<const Command> ai_commands() {
  // Static because the returned span points into this array after the function has returned.
  static const Command kCommands[] = {
      {"ai_available", false,
       [](Call& call) -> Json { return has_ai_key(call.state<db::Db>("db")); }},
      {"ai_action", true,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto action = call.text("action");
         auto note_id = call.text("noteId");
         return run_ai_action(call.app(), db, action, note_id).text;
       }},
      {"ai_suggest_and_set_tags", true,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto note_id = call.text("noteId");
         return suggest_and_set_tags(call.app(), db, note_id);
       }},
  };
  return kCommands;
}

}  // namespace vantiro::ai
