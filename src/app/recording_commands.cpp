#include "app/recording_commands.hpp"

#include "db/recordings.hpp"

namespace vantiro {

std::span<const Command> recording_commands() {
  static const Command kCommands[] = {
      {"list_recordings", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto note_id = call.text("noteId");
         return db::list_recordings_command(db, note_id);
       }},
      {"delete_recording", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto id = call.text("id");
         db::delete_recording(db, id);
         return nullptr;
       }},
      // A long take's answer is tens of megabytes of text: it is written on
      // the async runtime so that the page's other calls go on meanwhile.
      {"read_recording_bytes", true,
       [](Call& call) -> HandlerResult {
         auto& db = call.state<db::Db>("db");
         auto id = call.text("id");
         return db::read_recording_bytes(db, id);
       }},
  };
  return kCommands;
}

}  // namespace vantiro
