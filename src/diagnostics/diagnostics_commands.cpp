#include "diagnostics/diagnostics_commands.hpp"

#include "diagnostics/log_export.hpp"
#include "diagnostics/self_check.hpp"

namespace vantiro::diagnostics {

std::span<const Command> diagnostics_commands() {
  static const Command kCommands[] = {
      {"export_logs", false,
       [](Call& call) -> Json {
         auto dest = call.text("dest");
         return write_log_archive(dest);
       }},
      {"run_diagnostics", true,
       [](Call& call) -> Json {
         auto& app = call.app();
         auto& db = call.state<db::Db>("db");
         // Folder probes and the update server's answer wait on the disk and
         // the network: the blocking pool's work.
         auto checks = app.blocking().submit([&] { return collect_diagnostics(app, db); }).get();
         Json list = Json::array();
         for (const auto& check : checks) list.push_back(to_json(check));
         return list;
       }},
  };
  return kCommands;
}

}  // namespace vantiro::diagnostics
