#include "vault/vault_commands.hpp"

#include "lib/text.hpp"
#include "vault/attachments.hpp"
#include "vault/mirror.hpp"
#include "vault/mirror_backlog.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::vault {

std::span<const Command> vault_commands() {
  static const Command kCommands[] = {
      {"get_notes_dir", false,
       [](Call& call) -> Json { return to_valid_utf8(app_notes_dir(call.app()).string()); }},
      {"set_notes_dir", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto dir = call.text("dir");
         // The setting may be stored even when mirroring into the folder
         // fails afterwards: read back what is stored, whatever the outcome.
         std::vector<std::string> failed;
         try {
           auto mirrored = set_notes_dir(db, dir, &failed);
           refresh_notes_dir_setting(call.app());
           return mirrored;
         } catch (const AppError& error) {
           refresh_notes_dir_setting(call.app());
           // Their files are written again before the next passes.
           for (const auto& id : failed) mirror_backlog(call.app()).failed(id, dir, error);
           throw;
         } catch (...) {
           refresh_notes_dir_setting(call.app());
           throw;
         }
       }},
      {"save_attachment", false,
       [](Call& call) -> Json {
         auto note_id = call.text("noteId");
         auto ext = call.text("ext");
         auto data_b64 = call.text("dataB64");
         return save_attachment(call.app(), note_id, ext, data_b64);
       }},
  };
  return kCommands;
}

}  // namespace vantiro::vault
