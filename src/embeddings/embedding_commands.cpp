/*
 * Turns each call's arguments and shared state into one function call, waits for its result and
 * answers with it as JSON. No handler locks the database, because the functions they call lock it
 * themselves.
 */
#include "embeddings/embedding_commands.hpp"

#include "embeddings/reindex.hpp"
#include "embeddings/related.hpp"
#include "embeddings/store.hpp"
#include "shell/blocking_job.hpp"

namespace vantiro::embeddings {

std::span<const Command> embedding_commands() {
  // Static because the returned span only points into this table.
  static const Command kCommands[] = {
      {"embed_note", true,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto id = call.text("id");
         shell::run_blocking(call.app(), "embedding", [&] { embed_and_store_note(db, id); });
         return nullptr;
       }},
      {"related_notes", true,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         auto id = call.text("id");
         auto& index = call.state<VectorIndex>("db");
         // An absent `k` becomes 5. An explicit 0 stays 0 and gives an empty list, though the note
         // may still be embedded first.
         auto k = call.optional_u64("k").value_or(kDefaultRelatedCount);
         return to_json(shell::run_blocking(call.app(), "related-notes",
                                            [&] { return rank_related_notes(db, index, id, k); }));
       }},
      {"reindex_embeddings", true,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         return shell::run_blocking(call.app(), "reindex", [&] { return reindex_all_notes(db); });
       }},
  };
  return kCommands;
}

}  // namespace vantiro::embeddings
