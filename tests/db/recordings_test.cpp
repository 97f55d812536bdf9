#include "db/recordings.hpp"

#include <gtest/gtest.h>

#include "db/notes.hpp"
#include "support/command_harness.hpp"

namespace vantiro {
namespace {

TEST(InsertRecording, StoresTheRowForAnExistingNoteOnly) {
  test::CommandHarness app;
  auto conn = app.db().lock();
  auto note = db::insert_note(*conn, "Inbox", "", std::nullopt);
  auto recording = db::insert_recording(*conn, note.id, "/r/take.wav", 1500, std::nullopt);
  Json json = db::to_json(recording);
  EXPECT_EQ(json.dump(), Json({{"id", recording.id},
                               {"note_id", note.id},
                               {"path", "/r/take.wav"},
                               {"duration_ms", 1500},
                               {"model_used", nullptr},
                               {"created_at", recording.created_at}})
                             .dump());
  EXPECT_EQ(conn->query_one<std::string>(
                "SELECT path FROM recordings WHERE id = ?1",
                [](const db::Row& r) { return r.text(0); }, recording.id),
            "/r/take.wav");
  try {
    db::insert_recording(*conn, "missing", "/r/x.wav", 0, std::string("base"));
    ADD_FAILURE() << "inserted a recording of no note";
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(), "database error: FOREIGN KEY constraint failed");
  }
}

}  // namespace
}  // namespace vantiro
