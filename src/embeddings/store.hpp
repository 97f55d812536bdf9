// The stored note vectors (table `embeddings`, one row per note) and the
// embedding of one note now.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "embeddings/vectors.hpp"

namespace vantiro::embeddings {

// Writes (or replaces) the note's row with the model tag, the element count,
// the blob and the current time. The caller holds `Db`.
void upsert_embedding(db::Connection& conn, std::string_view note_id,
                      std::span<const float> vector);

// The note's stored vector of this model; none when there is no row or it
// cannot be read. The caller holds `Db`.
std::optional<Vector> read_stored_vector(db::Connection& conn, std::string_view note_id);

// Reads the note (trashed or not), vectorises it without holding `Db`, stores
// the vector and returns it. Takes `Db` itself: the caller must not hold it.
Vector embed_and_store_note(db::Db& db, const std::string& note_id);

}  // namespace vantiro::embeddings
