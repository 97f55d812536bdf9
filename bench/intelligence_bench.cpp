// Note intelligence: related notes over 10,000 and 100,000 stored vectors,
// the vector of a 5 KB note, and re-indexing 10,000 notes. Each figure is
// printed beside a yardstick from the same run: a brute-force scan that
// copies every vector out of SQLite before scoring it, a plain byte loop over
// the same 5 KB, and a plain read of the same 10,000 notes. Run a Release
// build:
//   build-release/bench/intelligence_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "db/database.hpp"
#include "db/notes.hpp"
#include "embeddings/reindex.hpp"
#include "embeddings/related.hpp"
#include "embeddings/store.hpp"
#include "embeddings/vectors.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

const fs::path& bench_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "vantiro-intel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_root(), ec);
    });
    return fs::path(pattern);
  }();
  return root;
}

// Words drawn from a vocabulary of 5,000 made-up words, so notes share some.
std::string random_text(std::mt19937& random, size_t bytes) {
  static const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> words;
    std::mt19937 seed(7);
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      for (int letters = 3 + static_cast<int>(seed() % 7); letters > 0; --letters) {
        word.push_back(static_cast<char>('a' + seed() % 26));
      }
      words.push_back(word);
    }
    return words;
  }();
  std::string text;
  while (text.size() < bytes) {
    text += vocabulary[random() % vocabulary.size()];
    text.push_back(random() % 12 == 0 ? '\n' : ' ');
  }
  return text;
}

// A database of `count` notes of about 400 bytes, every one with its vector.
db::Db& database(int count) {
  static std::map<int, std::unique_ptr<db::Db>> databases;
  auto& slot = databases[count];
  if (slot) return *slot;
  fs::path dir = bench_root() / std::to_string(count);
  fs::create_directories(dir);
  slot = std::make_unique<db::Db>(db::open_note_database(dir));
  std::mt19937 random(count);
  {
    auto conn = slot->lock();
    db::Transaction tx(*conn);
    for (int i = 0; i < count; ++i) {
      db::insert_note(*conn, "Note " + std::to_string(i), random_text(random, 400), std::nullopt);
    }
    tx.commit();
  }
  embeddings::reindex_all_notes(*slot);
  return *slot;
}

std::string any_note_id(db::Db& db) {
  auto conn = db.lock();
  return conn->query_one<std::string>("SELECT id FROM notes LIMIT 1",
                                      [](const db::Row& row) { return row.text(0); });
}

// The index of each database, as the running app keeps one: its first use
// reads every vector, later ones only the rows written since.
embeddings::VectorIndex& vector_index(int count) {
  static std::map<int, embeddings::VectorIndex> indexes;
  return indexes[count];
}

void BM_RelatedNotes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto& db = database(count);
  auto& index = vector_index(count);
  std::string id = any_note_id(db);
  embeddings::rank_related_notes(db, index, id, 5);  // the first use reads every vector
  for (auto _ : state) {
    benchmark::DoNotOptimize(embeddings::rank_related_notes(db, index, id, 5));
  }
}
BENCHMARK(BM_RelatedNotes)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The first ranking after a start, which reads every vector into the index.
void BM_RelatedNotesFirstAfterStart(benchmark::State& state) {
  auto& db = database(static_cast<int>(state.range(0)));
  std::string id = any_note_id(db);
  for (auto _ : state) {
    embeddings::VectorIndex fresh;
    benchmark::DoNotOptimize(embeddings::rank_related_notes(db, fresh, id, 5));
  }
}
BENCHMARK(BM_RelatedNotesFirstAfterStart)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Yardstick: every vector copied out of SQLite into its own array, then
// scored and the best five picked.
void BM_BruteForceScan(benchmark::State& state) {
  auto& db = database(static_cast<int>(state.range(0)));
  std::string id = any_note_id(db);
  for (auto _ : state) {
    auto conn = db.lock();
    auto query = embeddings::read_stored_vector(*conn, id).value();
    std::vector<std::pair<float, std::string>> scored;
    conn->query(
        "SELECT note_id, vector FROM embeddings WHERE note_id != ?1",
        [&](const db::Row& row) {
          auto vector = embeddings::from_blob(row.blob(1));
          scored.emplace_back(embeddings::cosine_similarity(query, vector), row.text(0));
        },
        id);
    std::partial_sort(scored.begin(), scored.begin() + 5, scored.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(scored.data());
  }
}
BENCHMARK(BM_BruteForceScan)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

std::string five_kb_note() {
  std::mt19937 random(5);
  return random_text(random, 5 * 1024);
}

void BM_VectorOf5KbNote(benchmark::State& state) {
  std::string content = five_kb_note();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        embeddings::vectorize_text(embeddings::embedded_text("A title", content)));
  }
}
BENCHMARK(BM_VectorOf5KbNote)->Unit(benchmark::kMicrosecond);

// embed_note's work: read, vectorise, write the row.
void BM_EmbedAndStore5KbNote(benchmark::State& state) {
  auto& db = database(10'000);
  std::string id;
  {
    auto conn = db.lock();
    id = db::insert_note(*conn, "Five kilobytes", five_kb_note(), std::nullopt).id;
  }
  for (auto _ : state) benchmark::DoNotOptimize(embeddings::embed_and_store_note(db, id));
}
BENCHMARK(BM_EmbedAndStore5KbNote)->Unit(benchmark::kMicrosecond);

// Yardstick: one pass over the same bytes that lower-cases and sums them.
void BM_PlainPassOver5Kb(benchmark::State& state) {
  std::string content = five_kb_note();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (char c : content) sum += static_cast<unsigned char>(std::tolower(c));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainPassOver5Kb)->Unit(benchmark::kMicrosecond);

void BM_Reindex(benchmark::State& state) {
  auto& db = database(10'000);
  for (auto _ : state) benchmark::DoNotOptimize(embeddings::reindex_all_notes(db));
}
BENCHMARK(BM_Reindex)->Unit(benchmark::kMillisecond);

// Yardstick: the plain read of the same notes that re-indexing starts with.
void BM_PlainReadOfNotes(benchmark::State& state) {
  auto& db = database(10'000);
  for (auto _ : state) {
    size_t bytes = 0;
    auto conn = db.lock();
    conn->query("SELECT id, title, content FROM notes WHERE deleted_at IS NULL",
                [&](const db::Row& row) { bytes += row.text(2).size(); });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PlainReadOfNotes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantiro

BENCHMARK_MAIN();
