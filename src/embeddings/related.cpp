#include "embeddings/related.hpp"

#include <algorithm>
#include <bit>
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

constexpr float kMinNorm = 1e-12f;

// The candidates are the other notes' vectors of this model whose note is not
// in the trash. Every vector has its note (the foreign key cascades), so the
// scan reads the vectors alone and leaves out the few trashed notes by id,
// instead of looking up every note row.
constexpr std::string_view kVectorQuery =
    "SELECT note_id, vector FROM embeddings WHERE note_id != ?1 AND model = ?2";
constexpr std::string_view kTrashedQuery = "SELECT id FROM notes WHERE deleted_at IS NOT NULL";

struct Scored {
  std::string id;
  float score = 0.0f;
};

// Little-endian floats read straight from the stored bytes, so scanning
// thousands of rows allocates nothing per row.
float stored_float(const uint8_t* bytes) {
  uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return std::bit_cast<float>(bits);
}

float sum_of_squares(std::span<const float> vector) {
  float sum = 0.0f;
  for (float value : vector) sum += value * value;
  return sum;
}

// The cosine of the query against a stored blob, with the query's own norm
// computed once for the whole scan.
float score_blob(std::span<const float> query, float query_norm, std::span<const uint8_t> blob) {
  if (query.empty() || blob.size() / 4 != query.size()) return 0.0f;
  if (query_norm < kMinNorm) return 0.0f;
  float dot = 0.0f, sum = 0.0f;
  for (size_t i = 0; i < query.size(); ++i) {
    float value = stored_float(blob.data() + i * 4);
    dot += query[i] * value;
    sum += value * value;
  }
  float norm = std::sqrt(sum);
  if (norm < kMinNorm) return 0.0f;
  return dot / (query_norm * norm);
}

// Scores every other live note with a vector of this model, in the order the
// query returns them. Rows that cannot be read are skipped; a failure while
// stepping ends the list with what was read so far. The vectors are scored
// as they are read, so only ids and scores are kept.
std::vector<Scored> score_candidates(db::Connection& conn, const std::string& note_id,
                                     std::span<const float> query) {
  float query_norm = std::sqrt(sum_of_squares(query));
  std::unordered_set<std::string> trashed;
  conn.query(kTrashedQuery, [&](const db::Row& row) { trashed.insert(row.text(0)); });
  db::Statement statement(conn.raw(), kVectorQuery);
  statement.bind_all(note_id, kModelTag);
  std::vector<Scored> scored;
  while (true) {
    try {
      if (!statement.step()) break;
    } catch (const AppError&) {
      break;
    }
    db::Row row = statement.row();
    std::string id;
    try {
      id = row.text(0);
    } catch (const AppError&) {
      continue;
    }
    if (trashed.contains(id)) continue;
    auto blob = row.blob_view(1);
    if (!blob) continue;
    scored.push_back({std::move(id), score_blob(query, query_norm, *blob)});
  }
  return scored;
}

// Best first; equal scores keep their order. A score that is not a number
// sorts last, so the ordering stays strict and weak.
void sort_by_score(std::vector<Scored>& scored) {
  for (auto& entry : scored) {
    if (std::isnan(entry.score)) entry.score = -std::numeric_limits<float>::infinity();
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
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
  if (query.empty() || query.size() != candidate.size()) return 0.0f;
  float dot = 0.0f;
  for (size_t i = 0; i < query.size(); ++i) dot += query[i] * candidate[i];
  float query_norm = std::sqrt(sum_of_squares(query));
  if (query_norm < kMinNorm) return 0.0f;
  float candidate_norm = std::sqrt(sum_of_squares(candidate));
  if (candidate_norm < kMinNorm) return 0.0f;
  return dot / (query_norm * candidate_norm);
}

std::vector<RelatedNote> rank_related_notes(db::Db& db, const std::string& note_id, size_t k) {
  Vector query = query_vector(db, note_id);
  std::vector<Scored> scored;
  {
    auto conn = db.lock();
    scored = score_candidates(*conn, note_id, query);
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
