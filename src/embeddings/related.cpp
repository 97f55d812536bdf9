#include "embeddings/related.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "db/notes.hpp"
#include "embeddings/store.hpp"
#include "lib/unicode.hpp"

namespace vantiro::embeddings {
namespace {

// The few trashed notes are left out by id, instead of looking up the note
// of every vector (every vector has its note: the foreign key cascades).
constexpr std::string_view kTrashedQuery = "SELECT id FROM notes WHERE deleted_at IS NOT NULL";

// Scores every other live note with a vector of this model, in the order of
// the table's rows.
std::vector<ScoredNote> score_candidates(db::Connection& conn, VectorIndex& index,
                                         const std::string& note_id, std::span<const float> query) {
  std::unordered_set<std::string> trashed;
  conn.query(kTrashedQuery, [&](const db::Row& row) { trashed.insert(row.text(0)); });
  auto scored = index.score_all(conn, note_id, query);
  std::erase_if(scored, [&](const ScoredNote& entry) { return trashed.contains(entry.id); });
  return scored;
}

// Best first; equal scores keep their order. A score that is not a number
// sorts last, so the ordering stays strict and weak.
void sort_by_score(std::vector<ScoredNote>& scored) {
  for (auto& entry : scored) {
    if (std::isnan(entry.score)) entry.score = -std::numeric_limits<float>::infinity();
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredNote& a, const ScoredNote& b) { return a.score > b.score; });
}

Vector query_vector(db::Db& db, const std::string& note_id) {
  std::optional<Vector> stored;
  {
    auto conn = db.lock();
    stored = read_stored_vector(*conn, note_id);
  }
  if (stored) return std::move(*stored);
  return embed_and_store_note(db, note_id);
}

}  // namespace

Json to_json(const RelatedNote& note) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, note.score).ptr;
  Json json = Json::object();
  json["id"] = note.id;
  json["title"] = note.title;
  json["score"] = std::stod(std::string(text, end));
  json["preview"] = note.preview;
  return json;
}

Json to_json(const std::vector<RelatedNote>& notes) {
  Json list = Json::array();
  for (const auto& note : notes) list.push_back(to_json(note));
  return list;
}

float cosine_similarity(std::span<const float> query, std::span<const float> candidate) {
  return cosine_with_norms(query, vector_norm(query), candidate, vector_norm(candidate));
}

std::vector<RelatedNote> rank_related_notes(db::Db& db, VectorIndex& index,
                                            const std::string& note_id, size_t k) {
  Vector query = query_vector(db, note_id);
  index.load(db);  // outside one long hold of the database
  std::vector<ScoredNote> scored;
  {
    auto conn = db.lock();
    scored = score_candidates(*conn, index, note_id, query);
  }
  sort_by_score(scored);
  if (scored.size() > k) scored.resize(k);

  std::vector<RelatedNote> related;
  auto conn = db.lock();
  for (auto& candidate : scored) {
    // Written so that a score that is not a number is never shown.
    if (!(candidate.score > kScoreFloor)) continue;
    try {
      db::Note note = db::get_note_row(*conn, candidate.id);
      related.push_back({std::move(candidate.id), std::move(note.title), candidate.score,
                         take_chars(note.content, kPreviewChars)});
    } catch (const AppError&) {
      // Purged since the scan: left out, not replaced by the next best.
    }
  }
  return related;
}

}  // namespace vantiro::embeddings
