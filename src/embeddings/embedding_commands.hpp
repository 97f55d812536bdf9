// The commands of note vectors: `embed_note`, `related_notes`,
// `reindex_embeddings`. Each runs its work as one job on the blocking pool.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::embeddings {

std::span<const Command> embedding_commands();

}  // namespace vantiro::embeddings
