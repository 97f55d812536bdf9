/*
 * Binds the shell's command names to small handlers. Each one takes its arguments and states from
 * the call, runs the function that does the work and answers JSON, which is null for the commands
 * that have nothing to report.
 */
#include "app/shell_commands.hpp"

#include "app/system_fonts.hpp"
#include "db/settings.hpp"
#include "lib/text.hpp"
#include "platform/data_dir.hpp"
#include "splash/splash.hpp"

namespace vantiro {

std::span<const Command> shell_commands() {
  // Static, because the returned span points into this table and must stay valid after the
  // function returns.
  static const Command kCommands[] = {
      {"get_settings", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         return db::get_settings_command(db);
       }},
      {"set_setting", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         // The key is read as text, the value as whatever JSON was sent.
         auto key = call.text("key");
         auto value = call.any("value");
         db::set_setting_command(db, key, SortedJson(value));
         return nullptr;
       }},
      {"get_data_dir", false,
       [](Call&) -> Json { return to_valid_utf8(resolve_data_dir().string()); }},
      {"set_data_dir", false,
       [](Call& call) -> Json {
         set_data_dir(call.text("dir"));
         return nullptr;
       }},
      {"frontend_ready", false,
       [](Call& call) -> Json {
         splash::frontend_ready(call.app());
         return nullptr;
       }},
      {"list_system_fonts", false, [](Call&) -> Json { return list_system_fonts(); }},
  };
  return kCommands;
}

}  // namespace vantiro
