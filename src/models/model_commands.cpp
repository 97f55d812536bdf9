/*
 * Supplies the table that binds command names to the model functions. Each handler takes its
 * arguments and shared state from the Call, runs one function and returns its result, or null
 * where there is nothing to report. The flag after the name is true for the two commands that wait
 * on blocking-pool work and false for the rest.
 */
#include "models/model_commands.hpp"

#include "models/catalogue.hpp"
#include "models/custom.hpp"
#include "models/download.hpp"

namespace vantiro::models {

std::span<const Command> model_commands() {
  // Static storage keeps the returned span valid after the function returns.
  static const Command kCommands[] = {
      {"list_models", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         return list_models(db);
       }},
      {"set_active_model", false,
       [](Call& call) -> Json {
         auto& app = call.app();
         auto& db = call.state<db::Db>("db");
         auto model_id = call.optional_text("modelId");
         set_active_model(app, db, model_id);
         return nullptr;
       }},
      {"delete_model", false,
       [](Call& call) -> Json {
         auto& app = call.app();
         auto& db = call.state<db::Db>("db");
         auto model_id = call.text("modelId");
         delete_model(app, db, model_id);
         return nullptr;
       }},
      {"download_model", true,
       [](Call& call) -> Json {
         auto& app = call.app();
         auto& downloads = call.state<Downloads>("downloads");
         auto model_id = call.text("modelId");
         // Read afresh for each download. The lambda below refers to these locals, which last
         // because get() waits for the job and rethrows its error.
         auto config = hub_config_from_environment();
         // The transfer waits on the network and the disk: the blocking pool's work.
         app.blocking().submit([&] { download_model(app, downloads, model_id, config); }).get();
         return nullptr;
       }},
      {"cancel_download", false,
       [](Call& call) -> Json {
         auto& downloads = call.state<Downloads>("downloads");
         auto model_id = call.text("modelId");
         cancel_download(downloads, model_id);
         return nullptr;
       }},
      {"add_custom_model", true,
       [](Call& call) -> Json {
         auto& app = call.app();
         auto path = call.text("path");
         return add_custom_model(app, path);
       }},
  };
  return kCommands;
}

}  // namespace vantiro::models
