// Related notes: the live notes whose stored vectors are nearest to a note's,
// by cosine similarity, best first.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "embeddings/vector_index.hpp"
#include "lib/json.hpp"

namespace vantiro::embeddings {

inline constexpr size_t kDefaultRelatedCount = 5;
// Scores at or below this are too weak to show.
inline constexpr float kScoreFloor = 0.05f;
inline constexpr size_t kPreviewChars = 120;

struct RelatedNote {
  std::string id;
  std::string title;
  float score = 0.0f;
  std::string preview;  // the first 120 characters of the content
};

// {id, title, score, preview}; the score in the shortest decimal text that
// reads back as the same 32-bit float.
Json to_json(const RelatedNote& note);
Json to_json(const std::vector<RelatedNote>& notes);

// Cosine similarity in 32-bit floats: 0 for an empty query, vectors of
// different lengths, or a vector without length.
float cosine_similarity(std::span<const float> query, std::span<const float> candidate);

// At most `k` related notes of the note, best first. A note without a stored
// vector is embedded first. The index must serve `db`'s connection only.
// Takes `Db` itself.
std::vector<RelatedNote> rank_related_notes(db::Db& db, VectorIndex& index,
                                            const std::string& note_id, size_t k);

}  // namespace vantiro::embeddings
