#include "app/commands.hpp"

#include "app/recording_commands.hpp"
#include "app/shell_commands.hpp"
#include "db/folders.hpp"
#include "db/note_commands.hpp"
#include "db/trash.hpp"
#include "export/pdf.hpp"
#include "models/model_commands.hpp"
#include "reconcile/reconcile.hpp"
#include "share/share.hpp"
#include "vault/vault_commands.hpp"

namespace vantiro {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable built;
    built.add(shell_commands());
    built.add(db::note_commands());
    built.add(db::folder_commands());
    built.add(db::trash_commands());
    built.add(vault::vault_commands());
    built.add(recording_commands());
    built.add(models::model_commands());
    built.add(reconcile::reconcile_commands());
    built.add(pdf::pdf_commands());
    built.add(share::share_commands());
    return built;
  }();
  return table;
}

}  // namespace vantiro
