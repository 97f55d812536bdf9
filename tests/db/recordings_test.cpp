#include "db/recordings.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/commands.hpp"
#include "lib/ids.hpp"
#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct Answer {
  bool ok = false;
  Json value;
};

// The store behind the real command table, called as the page calls it.
class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = shell::App::create({1, 1});
    app_->manage(std::make_shared<Db>(open_note_database(home_.data_dir())));
    db_ = app_->try_state<Db>();
    add_note("n1");
    add_note("n2");
  }

  // Notes are made with plain SQL: only the rows' existence matters here.
  void add_note(const std::string& id) {
    db_->lock()->execute(
        "INSERT INTO notes (id, title, content, created_at, updated_at) VALUES (?1, 't', '', 1, 1)",
        id);
  }
  void add_row(const std::string& id, const std::string& note_id, const std::string& path,
               int64_t created_at) {
    db_->lock()->execute(
        "INSERT INTO recordings (id, note_id, path, duration_ms, model_used, created_at)"
        " VALUES (?1, ?2, ?3, 1500, 'base.en', ?4)",
        id, note_id, path, created_at);
  }
  int64_t row_count() {
    return db_->lock()->query_one<int64_t>("SELECT COUNT(*) FROM recordings",
                                           [](const Row& row) { return row.int64(0); });
  }

  Answer invoke(const std::string& name, Json args) {
    Answer answer;
    Invocation invocation;
    invocation.command = name;
    invocation.args = std::move(args);
    invocation.window_label = "main";
    invocation.responder = Responder([&](bool ok, std::string body) {
      answer = {ok, Json::parse(body)};
    });
    EXPECT_TRUE(dispatch_command(*app_, command_table(), std::move(invocation))) << name;
    return answer;
  }

  test::TempHome home_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<Db> db_;
};

TEST_F(RecordingCommands, InsertRecordingAddsARowThatListsAsInserted) {
  int64_t before = now_millis();
  Recording added = insert_recording(*db_->lock(), "n1", "/data/recordings/a.wav", 2500, {});
  int64_t after = now_millis();

  EXPECT_TRUE(std::regex_match(
      added.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_GE(added.created_at, before);
  EXPECT_LE(added.created_at, after);
  auto listed = invoke("list_recordings", {{"noteId", "n1"}});
  ASSERT_TRUE(listed.ok) << listed.value;
  Json expected = Json::array({to_json(added)});
  EXPECT_EQ(dump_json(listed.value), dump_json(expected));
  EXPECT_EQ(dump_json(listed.value),
            R"([{"id":")" + added.id +
                R"(","note_id":"n1","path":"/data/recordings/a.wav","duration_ms":2500,)"
                R"("model_used":null,"created_at":)" +
                std::to_string(added.created_at) + "}]");
}

TEST_F(RecordingCommands, InsertRecordingForAnUnknownNoteFailsWithoutARow) {
  try {
    insert_recording(*db_->lock(), "no-such-note", "/x.wav", 1, std::string("base"));
    FAIL() << "a recording of no note was stored";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "database error: FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(row_count(), 0);
}

TEST_F(RecordingCommands, ListRecordingsAnswersTheNotesRowsNewestFirst) {
  add_row("r-old", "n1", "/old.wav", 1000);
  add_row("r-new", "n1", "/new.wav", 3000);
  add_row("r-mid", "n1", "/mid.wav", 2000);
  add_row("r-other", "n2", "/other.wav", 5000);
  db_->lock()->execute("UPDATE notes SET deleted_at = 10 WHERE id = 'n1'");  // trashed still lists

  auto answer = invoke("list_recordings", {{"noteId", "n1"}});

  ASSERT_TRUE(answer.ok) << answer.value;
  std::vector<std::string> ids;
  for (const auto& item : answer.value) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"r-new", "r-mid", "r-old"}));
  EXPECT_EQ(answer.value[0]["model_used"], "base.en");
  EXPECT_EQ(answer.value[0]["duration_ms"], 1500);
  add_note("n3");
  for (const char* note : {"n3", "no-such-note"}) {
    auto empty = invoke("list_recordings", {{"noteId", note}});
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json::array()) << note;
  }
}

TEST_F(RecordingCommands, ListRecordingsRejectsARowOfTheWrongStorageClass) {
  db_->lock()->execute(
      "INSERT INTO recordings (id, note_id, path, duration_ms, created_at)"
      " VALUES ('bad', 'n1', '/x.wav', 'long', 1)");

  auto answer = invoke("list_recordings", {{"noteId", "n1"}});

  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "database error: Invalid column type Text at index: 3");
}

TEST_F(RecordingCommands, ReadRecordingBytesAnswersTheFileOrTheReason) {
  fs::path dir = home_.root() / "recordings";
  write_file(dir / "three.wav", std::string("\x00\x7f\xff", 3));
  write_file(dir / "empty.wav", "");
  add_row("three", "n1", (dir / "three.wav").string(), 1);
  add_row("empty", "n1", (dir / "empty.wav").string(), 2);
  add_row("gone", "n1", (dir / "gone.wav").string(), 3);
  add_row("folder", "n1", dir.string(), 4);

  struct Case {
    const char* id;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"three", true, Json::array({0, 127, 255})},
      {"empty", true, Json::array()},
      {"unknown", false, "recording not found"},
      {"gone", false, "io error: No such file or directory (os error 2)"},
      {"folder", false, "io error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto answer = invoke("read_recording_bytes", {{"id", c.id}});
    EXPECT_EQ(answer.ok, c.ok) << c.id;
    EXPECT_EQ(answer.value, c.value) << c.id;
  }
}

TEST_F(RecordingCommands, DeleteRecordingRemovesTheRowAndItsFile) {
  fs::path file = home_.root() / "recordings/take.wav";
  write_file(file, "wav");
  add_row("take", "n1", file.string(), 1);
  add_row("gone", "n1", (home_.root() / "recordings/gone.wav").string(), 2);

  for (const char* id : {"take", "gone", "unknown"}) {
    auto answer = invoke("delete_recording", {{"id", id}});
    EXPECT_TRUE(answer.ok) << id << ": " << answer.value;
    EXPECT_EQ(answer.value, nullptr) << id;
  }

  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(row_count(), 0);
}

TEST_F(RecordingCommands, DeleteRecordingLeavesAPathThatIsNoRegularFileAlone) {
  fs::path folder = home_.root() / "Documents";
  fs::create_directories(folder);
  write_file(home_.root() / "precious.txt", "keep me");
  fs::create_symlink(home_.root() / "precious.txt", home_.root() / "link.wav");
  add_row("folder", "n1", folder.string(), 1);
  add_row("link", "n1", (home_.root() / "link.wav").string(), 2);

  for (const char* id : {"folder", "link"}) {
    auto answer = invoke("delete_recording", {{"id", id}});
    EXPECT_TRUE(answer.ok) << id;
  }

  EXPECT_EQ(row_count(), 0);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(home_.root() / "link.wav"));
  EXPECT_EQ(read_file(home_.root() / "precious.txt"), "keep me");
}

TEST_F(RecordingCommands, ArgumentsAreTakenByTheirPageNames) {
  auto answer = invoke("list_recordings", {{"note_id", "n1"}});

  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `noteId` for command `list_recordings`: command list_recordings missing "
            "required key noteId");
}

}  // namespace
}  // namespace vantiro::db
