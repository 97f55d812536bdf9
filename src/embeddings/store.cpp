/*
 * Keeps one vector per note and computes it when needed. Reads match on the model tag that writes
 * set, so a row of another model counts as absent until embedding the note again overwrites it.
 */
#include "embeddings/store.hpp"

#include "db/database.hpp"
#include "db/notes.hpp"
#include "lib/ids.hpp"

namespace vantiro::embeddings {

void upsert_embedding(db::Connection& conn, std::string_view note_id,
                      std::span<const float> vector) {
  // Updating in place on conflict keeps the row's rowid, so `VectorIndex` reads the same entry
  // again.
  conn.execute(
      "INSERT INTO embeddings (note_id, model, dim, vector, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "ON CONFLICT(note_id) DO UPDATE SET model = excluded.model, dim = excluded.dim,\n"
      "  vector = excluded.vector, updated_at = excluded.updated_at",
      note_id, kModelTag, static_cast<int64_t>(vector.size()), to_blob(vector), now_millis());
}

std::optional<Vector> read_stored_vector(db::Connection& conn, std::string_view note_id) {
  try {
    return conn.query_optional<Vector>(
        "SELECT vector FROM embeddings WHERE note_id = ?1 AND model = ?2",
        [](const db::Row& row) -> Vector {
          auto blob = row.blob_view(0);
          if (!blob) throw AppError::db("the stored vector is not a blob");
          return from_blob(*blob);
        },
        note_id, kModelTag);
  } catch (const AppError&) {
    // A failed query ends here too, not only a bad blob.
    return std::nullopt;  // the caller embeds the note afresh
  }
}

Vector embed_and_store_note(db::Db& db, const std::string& note_id) {
  // The lambda's end releases the lock before the slow vectorising. A failed read throws before
  // anything is written.
  db::Note note = [&] {
    auto conn = db.lock();
    return db::get_note_row(*conn, note_id);
  }();
  Vector vector = vectorize_text(embedded_text(note.title, note.content));
  auto conn = db.lock();
  upsert_embedding(*conn, note_id, vector);
  return vector;
}

}  // namespace vantiro::embeddings
