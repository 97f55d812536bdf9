/*
 * Drives the note vector commands through an in-process app and checks both the JSON answers and
 * the rows left in the embeddings table. Notes are created and embedded by command, while the
 * fixture opens the app's own database to read rows back or plant rows that no command would
 * write. Expected vectors come from calling vectorize_text directly on the title, a newline and
 * the content. Tests that lock the database themselves do so in an inner block, which releases the
 * connection before the next command or helper needs it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "embeddings/related.hpp"
#include "embeddings/store.hpp"
#include "embeddings/vectors.hpp"
#include "lib/unicode.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"

namespace vantiro::embeddings {
namespace {

using test::Answer;

class NoteVectorCommands : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros need a function returning void; a failed create is
  // recorded and the test runs on.
  std::string create(const std::string& title, const std::string& content) {
    auto answer = process.invoke("create_note", {{"title", title}, {"content", content}});
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value["id"];
  }
  Answer embed(const std::string& id) { return process.invoke("embed_note", {{"id", id}}); }
  // A call without k sends an explicit null, which the command treats as its default of five.
  Answer related(const std::string& id, Json k = nullptr) {
    return process.invoke("related_notes", {{"id", id}, {"k", k}});
  }
  // The same Db the commands use, so a row planted here is what the next command reads.
  db::Db& db() { return *process.app().try_state<db::Db>(); }

  struct StoredRow {
    std::vector<uint8_t> vector;
    int64_t dim = 0;
    int64_t updated_at = 0;
  };
  // Empty when the note has no row under kModelTag, which is how the tests tell "not embedded"
  // from "embedded as zeros".
  std::optional<StoredRow> stored(const std::string& id) {
    auto conn = db().lock();
    return conn->query_optional<StoredRow>(
        "SELECT vector, dim, updated_at FROM embeddings WHERE note_id = ?1 AND model = ?2",
        [](const db::Row& row) {
          return StoredRow{row.blob(0), row.int64(1), row.int64(2)};
        },
        id, kModelTag);
  }
  int64_t row_count() {
    // Counts rows whatever their note or model, so a stray extra row shows up here even if
    // stored() would miss it.
    auto conn = db().lock();
    return conn->query_one<int64_t>("SELECT count(*) FROM embeddings",
                                    [](const db::Row& row) { return row.int64(0); });
  }
  // A vector written as is, for shapes no note text can produce.
  void store_raw(const std::string& id, const std::vector<uint8_t>& blob) {
    // The row claims 384 dimensions whatever the blob's real length, so a blob of the wrong size
    // contradicts its own dim. OR REPLACE deletes an existing row and inserts a new one instead of
    // updating it in place.
    auto conn = db().lock();
    conn->execute("INSERT OR REPLACE INTO embeddings VALUES (?1, ?2, 384, ?3, 0)", id, kModelTag,
                  blob);
  }

  // Declared before process, so the home exists before the app starts and is removed only after
  // the app has been destroyed.
  test::TempHome home;
  test::InProcessApp process;
};

TEST_F(NoteVectorCommands, EmbedNoteStoresTheNotesVector) {
  auto id = create("Garden", "Tomatoes and basil");
  auto answer = embed(id);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  auto row = stored(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->dim, 384);
  EXPECT_EQ(row->vector, to_blob(vectorize_text("Garden\nTomatoes and basil")));

  // A second embedding replaces the row.
  ASSERT_TRUE(
      process.invoke("update_note", {{"id", id}, {"title", "Garden"}, {"content", "Kale"}}).ok);
  ASSERT_TRUE(embed(id).ok);
  EXPECT_EQ(row_count(), 1);
  EXPECT_EQ(stored(id)->vector, to_blob(vectorize_text("Garden\nKale")));
}

TEST_F(NoteVectorCommands, EmbedNoteAcceptsTrashedNotesAndRejectsMissingOnes) {
  auto id = create("Old", "trash me");
  ASSERT_TRUE(process.invoke("trash_note", {{"id", id}}).ok);
  EXPECT_TRUE(embed(id).ok);
  EXPECT_TRUE(stored(id));

  EXPECT_EQ(embed("nope").error(), "note nope not found");
  EXPECT_EQ(related("nope").error(), "note nope not found");
  // The one row belongs to the trashed note; neither failed call left anything behind.
  EXPECT_EQ(row_count(), 1);
  EXPECT_EQ(
      process.invoke("embed_note").error(),
      "invalid args `id` for command `embed_note`: command embed_note missing required key id");
}

TEST_F(NoteVectorCommands, RelatedNotesRankSharedWordsFirstWithScoreAndPreview) {
  std::string long_content(200, 'x');
  auto garden = create("Garden plans", "tomatoes basil compost watering schedule");
  auto tomatoes = create("Tomato harvest", "tomatoes basil compost " + long_content);
  auto taxes = create("Tax return", "invoice receipts accountant deadline");
  ASSERT_TRUE(embed(tomatoes).ok);
  ASSERT_TRUE(embed(taxes).ok);
  // Garden is left without a vector on purpose, so the ranking below has to create it.
  EXPECT_FALSE(stored(garden)) << "not embedded yet";

  auto answer = related(garden);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(stored(garden)) << "the query note is embedded on demand";
  ASSERT_FALSE(answer.value.empty());
  const Json& first = answer.value[0];
  EXPECT_EQ(first["id"], tomatoes);
  EXPECT_EQ(first["title"], "Tomato harvest");
  // The shared words with their spaces take 23 characters, so a preview of 120 ends after 97 of
  // the 200 x's.
  EXPECT_EQ(first["preview"], take_chars("tomatoes basil compost " + long_content, 120));
  float expected =
      cosine_similarity(vectorize_text("Garden plans\ntomatoes basil compost watering schedule"),
                        vectorize_text("Tomato harvest\ntomatoes basil compost " + long_content));
  // Passing the expected score through to_json gives it the same number formatting as the answer,
  // so the two can be compared exactly.
  EXPECT_EQ(first["score"], to_json(RelatedNote{"", "", expected, ""})["score"]);
  // Without a shared word only a bucket collision can score; it ranks last.
  ASSERT_LE(answer.value.size(), 2u);
  if (answer.value.size() == 2) {
    EXPECT_EQ(answer.value[1]["id"], taxes);
  }

  // The tomato note finds the garden note back.
  auto back = related(tomatoes);
  ASSERT_TRUE(back.ok);
  ASSERT_FALSE(back.value.empty());
  EXPECT_EQ(back.value[0]["id"], garden);
  // Cosine similarity is symmetric, so both directions must give the same score.
  EXPECT_EQ(back.value[0]["score"], first["score"]);
}

TEST_F(NoteVectorCommands, RelatedNotesHonourKTrashAndTheQueryNoteItself) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    ids.push_back(create("Shared words " + std::to_string(i), "alpha beta gamma"));
    ASSERT_TRUE(embed(ids.back()).ok);
  }
  // Seven notes minus the query note leave six candidates: the default returns five, zero returns
  // an empty array and 100 returns all six.
  EXPECT_EQ(related(ids[0]).value.size(), 5u) << "five by default";
  EXPECT_EQ(related(ids[0], 0).value, Json::array());
  EXPECT_EQ(related(ids[0], 100).value.size(), 6u);
  ASSERT_TRUE(process.invoke("trash_note", {{"id", ids[1]}}).ok);
  for (const auto& entry : related(ids[0], 100).value) {
    EXPECT_NE(entry["id"], ids[0]);
    EXPECT_NE(entry["id"], ids[1]) << "trashed notes are never listed";
  }
  EXPECT_TRUE(stored(ids[1])) << "trashing keeps the vector";
  EXPECT_EQ(related(ids[0], -1).error(),
            "invalid args `k` for command `related_notes`: invalid value: integer `-1`, expected "
            "u64");
}

// Three rows are broken in different ways: 10 floats where 384 are claimed, a full-length vector
// of NaN, and text in place of a blob. Their notes hold the same words as the query, so only the
// broken rows can keep them off the list.
TEST_F(NoteVectorCommands, BrokenStoredVectorsAreNeverListed) {
  auto query = create("Query", "alpha beta");
  auto good = create("Good", "alpha beta");
  auto short_blob = create("Short", "alpha beta");
  auto nan_blob = create("Nan", "alpha beta");
  auto text_value = create("Text", "alpha beta");
  for (const auto& id : {query, good}) ASSERT_TRUE(embed(id).ok);
  store_raw(short_blob, to_blob(Vector(10, 0.5f)));
  store_raw(nan_blob, to_blob(Vector(kDimensions, std::numeric_limits<float>::quiet_NaN())));
  {
    auto conn = db().lock();
    conn->execute("INSERT INTO embeddings VALUES (?1, ?2, 384, 'not a blob', 0)", text_value,
                  kModelTag);
  }
  // With k at 10 and four other notes, the limit cannot be what hides the broken ones, and the
  // command must skip them without failing.
  auto answer = related(query, 10);
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 1u) << answer.value.dump();
  EXPECT_EQ(answer.value[0]["id"], good);
}

TEST_F(NoteVectorCommands, NotesWithoutWordsRelateToNothing) {
  auto empty = create("", "a b c");
  auto other = create("", "x y z");
  auto worded = create("Words", "alpha beta");
  for (const auto& id : {empty, other, worded}) ASSERT_TRUE(embed(id).ok);
  // One-letter words are not tokens, so the note is stored as 384 zero floats of 4 bytes each,
  // 1536 bytes. Such a vector scores zero against everything, so it finds nothing and is not found
  // from a note with words either.
  EXPECT_EQ(stored(empty)->vector, std::vector<uint8_t>(1536, 0));
  EXPECT_EQ(related(empty).value, Json::array());
  EXPECT_EQ(related(worded).value, Json::array());
}

TEST_F(NoteVectorCommands, ReindexEmbedsEveryLiveNoteAndLeavesTrashedOnesAlone) {
  EXPECT_EQ(process.invoke("reindex_embeddings").value, 0);
  EXPECT_EQ(row_count(), 0);

  auto a = create("One", "first note");
  auto b = create("Two", "second note");
  auto c = create("Three", "third note");
  auto trashed = create("Gone", "trashed note");
  // Embedded while still live, so there is a row that reindexing could wrongly touch.
  ASSERT_TRUE(embed(trashed).ok);
  auto trashed_before = stored(trashed);
  ASSERT_TRUE(process.invoke("trash_note", {{"id", trashed}}).ok);
  ASSERT_TRUE(embed(a).ok);
  ASSERT_TRUE(
      process.invoke("update_note", {{"id", a}, {"title", "One"}, {"content", "fresh"}}).ok);

  auto answer = process.invoke("reindex_embeddings");
  ASSERT_TRUE(answer.ok) << answer.error();
  // Counts the live notes a, b and c, including a, which already had a vector.
  EXPECT_EQ(answer.value, 3);
  EXPECT_EQ(stored(a)->vector, to_blob(vectorize_text("One\nfresh"))) << "stale vector renewed";
  EXPECT_EQ(stored(b)->vector, to_blob(vectorize_text("Two\nsecond note")));
  EXPECT_TRUE(stored(c));
  auto trashed_after = stored(trashed);
  ASSERT_TRUE(trashed_after);
  EXPECT_EQ(trashed_after->vector, trashed_before->vector);
  EXPECT_EQ(trashed_after->updated_at, trashed_before->updated_at);

  // What reindexing stores is exactly what embed_note stores.
  auto reindexed = stored(b)->vector;
  ASSERT_TRUE(embed(b).ok);
  EXPECT_EQ(stored(b)->vector, reindexed);
}

TEST_F(NoteVectorCommands, AFailedWriteKeepsTheVectorsWrittenBeforeIt) {
  auto first = create("First", "one");
  auto failing = create("Failing", "two");
  auto last = create("Last", "three");
  {
    auto conn = db().lock();
    // The trigger refuses the insert for one note only. A temporary trigger exists just on the
    // connection that made it, so this relies on the command writing through the same one. The id
    // is joined into the text because SQLite allows no bound parameters inside a trigger.
    conn->execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON embeddings WHEN NEW.note_id = '" +
                  failing + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_EQ(process.invoke("reindex_embeddings").error(), "database error: refused");
  // Notes are written in creation order and the run stops at the first error: the first note stays
  // stored, and the last is never reached.
  EXPECT_TRUE(stored(first));
  EXPECT_FALSE(stored(failing));
  EXPECT_FALSE(stored(last));
}

TEST_F(NoteVectorCommands, PurgingANoteRemovesItsVector) {
  auto id = create("Purged", "words here");
  ASSERT_TRUE(embed(id).ok);
  ASSERT_TRUE(process.invoke("trash_note", {{"id", id}}).ok);
  ASSERT_TRUE(process.invoke("purge_note", {{"id", id}}).ok);
  EXPECT_EQ(row_count(), 0);
}

// The app keeps the vectors in memory after the first ranking; every later
// write, purge, replacement or rolled-back change must show in the next
// ranking exactly as a ranking from the table itself would show it.
TEST_F(NoteVectorCommands, RankingsFollowEveryVectorChangeAfterTheFirst) {
  auto garden = create("Garden plans", "tomatoes basil compost watering");
  auto harvest = create("Tomato harvest", "tomatoes basil compost");
  auto taxes = create("Tax return", "invoice receipts accountant deadline");
  auto car = create("Car", "engine oil tyres");
  for (const auto& id : {harvest, taxes, car}) ASSERT_TRUE(embed(id).ok);

  // Compares the app's answer, ranked from the vectors it holds in memory, with one from an empty
  // VectorIndex that has to read the table. The command runs first because it also embeds garden,
  // which has no vector before the first step.
  auto expect_same_as_a_fresh_ranking = [&](const std::string& step) -> Json {
    auto answer = related(garden, 10);
    EXPECT_TRUE(answer.ok) << step << ": " << answer.error();
    VectorIndex fresh;
    EXPECT_EQ(answer.value, to_json(rank_related_notes(db(), fresh, garden, 10))) << step;
    return answer.value;
  };
  auto ids_of = [](const Json& list) {
    std::vector<std::string> ids;
    for (const auto& entry : list) ids.push_back(entry["id"]);
    return ids;
  };
  using ::testing::Contains;
  using ::testing::Not;

  EXPECT_THAT(ids_of(expect_same_as_a_fresh_ranking("first")), Contains(harvest));

  ASSERT_TRUE(process
                  .invoke("update_note",
                          {{"id", car}, {"title", "Car"}, {"content", "tomatoes basil soil"}})
                  .ok);
  // Car shared no word with garden when the app first loaded its vectors, so it can only be listed
  // now if the changed row was noticed.
  ASSERT_TRUE(embed(car).ok);
  EXPECT_THAT(ids_of(expect_same_as_a_fresh_ranking("rewritten")), Contains(car));

  auto potatoes = create("Potatoes", "compost watering potatoes");
  ASSERT_TRUE(embed(potatoes).ok);
  EXPECT_THAT(ids_of(expect_same_as_a_fresh_ranking("added")), Contains(potatoes));

  ASSERT_TRUE(process.invoke("trash_note", {{"id", harvest}}).ok);
  ASSERT_TRUE(process.invoke("purge_note", {{"id", harvest}}).ok);
  EXPECT_THAT(ids_of(expect_same_as_a_fresh_ranking("purged")), Not(Contains(harvest)));

  // A replaced row gets a new rowid; the note must not be listed twice.
  store_raw(potatoes, to_blob(std::vector<float>(kDimensions, 0.0f)));
  EXPECT_THAT(ids_of(expect_same_as_a_fresh_ranking("replaced")), Not(Contains(potatoes)));

  {
    auto conn = db().lock();
    // The transaction is never committed, so leaving the block undoes the upsert. It is destroyed
    // before conn, while the connection is still locked.
    db::Transaction tx(*conn);
    upsert_embedding(*conn, taxes, vectorize_text("Garden plans\ntomatoes basil compost"));
  }  // rolled back
  for (const auto& entry : expect_same_as_a_fresh_ranking("rolled back")) {
    // Taxes may be missing or appear through a bucket collision. The undone vector shared five of
    // garden's six words and would score about 5/√30, or 0.91, well above the 0.5 limit.
    if (entry["id"] == taxes) {
      EXPECT_LT(entry["score"].get<double>(), 0.5);
    }
  }
}

}  // namespace
}  // namespace vantiro::embeddings
