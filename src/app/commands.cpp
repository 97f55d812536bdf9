/*
 * Gathers the command lists of the separate modules into one table, which handle_invoke searches
 * for each call that the updater and shell services did not take. A module's commands become
 * reachable through this table only once its list is added here.
 */
#include "app/commands.hpp"

#include "ai/ai_commands.hpp"
#include "analytics/analytics.hpp"
#include "app/recording_commands.hpp"
#include "app/shell_commands.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "dictation/commands.hpp"
#include "embeddings/embedding_commands.hpp"
#include "export/pdf.hpp"
#include "export/text_file.hpp"
#include "hotkeys/ptt.hpp"
#include "models/model_commands.hpp"
#include "notes/folder_commands.hpp"
#include "notes/note_commands.hpp"
#include "notes/trash_commands.hpp"
#include "reconcile/reconcile.hpp"
#include "share/share.hpp"
#include "telemetry/crash_reporting.hpp"
#include "title/title_commands.hpp"
#include "vault/vault_commands.hpp"

namespace vantiro {

const CommandTable& command_table() {
  // The lambda runs on the first call only, and C++ makes other threads wait until it is done.
  // Later calls return the same object, which is const and lives until the process exits, so
  // callers may keep the reference.
  static const CommandTable table = [] {
    CommandTable built;
    built.add(shell_commands());
    built.add(notes::note_commands());
    built.add(notes::folder_commands());
    built.add(notes::trash_commands());
    built.add(vault::vault_commands());
    built.add(recording_commands());
    built.add(models::model_commands());
    built.add(reconcile::reconcile_commands());
    built.add(embeddings::embedding_commands());
    built.add(ai::ai_commands());
    built.add(title::title_commands());
    built.add(diagnostics::diagnostics_commands());
    built.add(telemetry::telemetry_commands());
    built.add(analytics::analytics_commands());
    built.add(exporting::export_commands());
    built.add(dictation::dictation_commands());
    built.add(hotkeys::hotkey_commands());
    built.add(exporting::pdf_commands());
    built.add(share::share_commands());
    return built;
  }();
  return table;
}

}  // namespace vantiro
