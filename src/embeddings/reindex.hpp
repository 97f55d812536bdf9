// Re-indexing: a fresh vector for every live note in one pass.
#pragma once

#include <cstddef>

#include "db/database.hpp"

namespace vantiro::embeddings {

// Reads every live note, vectorises them all without holding `Db`, then
// writes the vectors under one hold. Answers the number of notes read. A read
// failure writes nothing; a write failure keeps the rows written before it.
size_t reindex_all_notes(db::Db& db);

}  // namespace vantiro::embeddings
