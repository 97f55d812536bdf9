// The in-memory vectors must rank exactly as a reading of the table would,
// whatever is written while they are loaded slice by slice or afterwards.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/database.hpp"
#include "db/notes.hpp"
#include "embeddings/store.hpp"
#include "embeddings/vector_index.hpp"
#include "embeddings/vectors.hpp"
#include "support/temp_home.hpp"

namespace vantiro::embeddings {
namespace {

using Ranking = std::vector<std::pair<std::string, float>>;

class VectorIndexLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db.lock();
    for (int i = 0; i < 10; ++i)
      notes.push_back(add_note(*conn, "garden note " + std::to_string(i)));
  }

  static std::string add_note(db::Connection& conn, const std::string& text) {
    auto note = db::insert_note(conn, text, text, std::nullopt);
    upsert_embedding(conn, note.id, vectorize_text(text));
    return note.id;
  }

  Ranking rank(VectorIndex& index) {
    auto conn = db.lock();
    Ranking ranking;
    for (auto& scored : index.score_all(*conn, "", query)) {
      ranking.emplace_back(std::move(scored.id), scored.score);
    }
    return ranking;
  }

  // What a new index, reading the table as it is now, ranks.
  Ranking fresh_ranking() {
    VectorIndex fresh;
    return rank(fresh);
  }

  test::TempHome home;
  db::Db db{db::open_note_database(home.data_dir())};
  std::vector<std::string> notes;
  Vector query = vectorize_text("garden note tomatoes");
};

TEST_F(VectorIndexLoading, WritesBetweenSlicesAreAllSeen) {
  // Slices of four: the four rows changed below are read one by one, not by
  // reading the whole table again.
  VectorIndex index(4);
  int pauses = 0;
  index.load(db, [&] {
    if (++pauses != 1) return;
    auto conn = db.lock();
    // A row already read, one not read yet, a row replaced whole (a new
    // rowid) and a new note.
    upsert_embedding(*conn, notes[0], vectorize_text("tomatoes"));
    conn->execute("DELETE FROM embeddings WHERE note_id = ?1", notes[8]);
    conn->execute("INSERT OR REPLACE INTO embeddings VALUES (?1, ?2, 384, ?3, 0)", notes[1],
                  std::string(kModelTag), to_blob(vectorize_text("garden tomatoes")));
    add_note(*conn, "tomatoes note");
  });
  EXPECT_GT(pauses, 1) << "loaded in one slice; the test shows nothing";
  EXPECT_EQ(rank(index), fresh_ranking());
}

TEST_F(VectorIndexLoading, ChangesAfterLoadingAreSeenOneByOneOrByReadingAgain) {
  VectorIndex index(3);
  index.load(db);
  ASSERT_EQ(rank(index), fresh_ranking());

  {
    auto conn = db.lock();
    upsert_embedding(*conn, notes[2], vectorize_text("tomatoes"));
    add_note(*conn, "note tomatoes");
  }
  EXPECT_EQ(rank(index), fresh_ranking()) << "two changed rows";

  {
    auto conn = db.lock();
    for (int i = 0; i < 6; ++i) upsert_embedding(*conn, notes[i], vectorize_text("other words"));
  }
  EXPECT_EQ(rank(index), fresh_ranking()) << "more changed rows than a slice";

  {
    auto conn = db.lock();
    conn->execute("DELETE FROM notes WHERE id = ?1", notes[9]);  // the vector goes with it
  }
  auto ranking = rank(index);
  EXPECT_EQ(ranking, fresh_ranking()) << "a cascaded delete";
  EXPECT_EQ(ranking.size(), 10u);
}

}  // namespace
}  // namespace vantiro::embeddings
