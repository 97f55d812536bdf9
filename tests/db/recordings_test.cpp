/*
 * Checks how recordings are stored, listed, read and deleted, at three levels. Some tests call the
 * store function directly, others send commands through the real command table inside the test
 * process, and the last two talk to the running executable over HTTP and a WebSocket. Recordings
 * are rows that belong to a note and name a file by path, so the tests create the note first and
 * then vary whether the file exists and what kind it is. Answers are compared both as parsed JSON
 * and as the exact text sent.
 */
#include "db/recordings.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "app/commands.hpp"
#include "lib/ids.hpp"
#include "shell/transport.hpp"
#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct Answer {
  bool ok = false;
  Json value;
  std::string text;  // the answer as sent
};

// Bytes of every value, in no simple order, from a fixed seed.
std::string mixed_bytes(size_t count) {
  std::string bytes(count, '\0');
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
    // machine.
    state = state * 1103515245u + 12345u;
    // The shift leaves nine bits and the cast keeps the lower eight of them. Higher bits of such a
    // generator repeat far later than the lowest ones.
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

// The array text the page has always been sent: a `Json` array, dumped.
std::string byte_array_dump(std::string_view bytes) {
  Json array = Json::array();
  // The loop variable is unsigned because a plain char may be signed, and byte 0xFF would then be
  // written as -1 instead of 255.
  for (unsigned char byte : bytes) array.push_back(byte);
  return dump_json(array);
}

// The store behind the real command table, called as the page calls it.
class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = shell::App::create({1, 1});
    // The store has to be registered before try_state can return it, and the notes must exist
    // before a recording refers to them.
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
  // The path is stored without a look at the disk, so a test can point a row at a missing file, a
  // folder or a link.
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

  // Waits for the answer: some commands answer from the async runtime.
  Answer invoke(const std::string& name, Json args) {
    // The responder may run on another thread and is stored as a copyable function. A shared
    // pointer lets it own the promise, which itself cannot be copied.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto answered = answer->get_future();
    Invocation invocation;
    invocation.command = name;
    invocation.args = std::move(args);
    invocation.window_label = "main";
    invocation.responder = Responder([answer](bool ok, std::string body) {
      // Parsed before the text is moved into the answer on the next line.
      Json value = Json::parse(body);
      answer->set_value({ok, std::move(value), std::move(body)});
    });
    EXPECT_TRUE(dispatch_command(*app_, command_table(), std::move(invocation))) << name;
    return answered.get();
  }

  // Declared first and so destroyed last: the database folder outlives the app and the store that
  // use it.
  test::TempHome home_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<Db> db_;
};

TEST_F(RecordingCommands, InsertRecordingAddsARowThatListsAsInserted) {
  // The two clock readings enclose the insert, so the time of the row can be checked without
  // knowing it exactly.
  int64_t before = now_millis();
  Recording added = insert_recording(*db_->lock(), "n1", "/data/recordings/a.wav", 2500, {});
  int64_t after = now_millis();

  // The pattern is a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      added.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_GE(added.created_at, before);
  EXPECT_LE(added.created_at, after);
  auto listed = invoke("list_recordings", {{"noteId", "n1"}});
  ASSERT_TRUE(listed.ok) << listed.value;
  Json expected = Json::array({to_json(added)});
  // Comparing dumped text also checks the order of the keys and how numbers are written.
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
  // The refused insert must leave nothing behind, not just report an error.
  EXPECT_EQ(row_count(), 0);
}

TEST_F(RecordingCommands, ListRecordingsAnswersTheNotesRowsNewestFirst) {
  // The rows go in out of order, so the answer can be right only if it is sorted by created_at.
  // The row of n2 is the newest and would come first if the note were not filtered.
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
  // A note without recordings and a note that does not exist give the same empty list, not an
  // error.
  for (const char* note : {"n3", "no-such-note"}) {
    auto empty = invoke("list_recordings", {{"noteId", note}});
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json::array()) << note;
  }
}

TEST_F(RecordingCommands, ListRecordingsRejectsARowOfTheWrongStorageClass) {
  // SQLite keeps 'long' as text even in an integer column, because it cannot be converted to a
  // number, so the mistake only shows when the row is read.
  db_->lock()->execute(
      "INSERT INTO recordings (id, note_id, path, duration_ms, created_at)"
      " VALUES ('bad', 'n1', '/x.wav', 'long', 1)");

  auto answer = invoke("list_recordings", {{"noteId", "n1"}});

  EXPECT_FALSE(answer.ok);
  // The index counts from zero over id, note_id, path and duration_ms, so 3 is the duration.
  EXPECT_EQ(answer.value, "database error: Invalid column type Text at index: 3");
}

TEST_F(RecordingCommands, ReadRecordingBytesAnswersTheFileOrTheReason) {
  fs::path dir = home_.root() / "recordings";
  // The length is given because the data starts with a zero byte, where a plain C string would
  // already end.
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
  // An empty file is a valid recording and gives an empty array. An unknown id has a message of
  // its own, while a missing file and a folder pass on the system's error.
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

TEST_F(RecordingCommands, ReadRecordingBytesWritesTheArrayTextAsADumpedJsonArray) {
  fs::path dir = home_.root() / "recordings";
  struct Case {
    const char* id;
    std::string bytes;
  };
  // The long file spans several read chunks and ends inside one.
  const Case cases[] = {
      {"small", std::string("RIFF\x00\x01\x09\x0a\x63\x64\xc8\xff", 12)},
      {"one", std::string(1, '\0')},
      {"long", mixed_bytes(200'003)},
  };
  int64_t created_at = 1;
  for (const auto& c : cases) {
    write_file(dir / c.id, c.bytes);
    // The id also serves as the file name, so the second loop can ask for each recording by the id
    // of its case.
    add_row(c.id, "n1", (dir / c.id).string(), created_at++);
  }

  for (const auto& c : cases) {
    auto answer = invoke("read_recording_bytes", {{"id", c.id}});
    ASSERT_TRUE(answer.ok) << c.id << ": " << answer.value;
    EXPECT_EQ(answer.text, byte_array_dump(c.bytes)) << c.id;
  }
  // Spelled out by hand, so the format does not rest on byte_array_dump alone. The values 9, 10,
  // 99 and 100 cover the steps from one to two and from two to three digits.
  EXPECT_EQ(invoke("read_recording_bytes", {{"id", "small"}}).text,
            "[82,73,70,70,0,1,9,10,99,100,200,255]");
}

TEST_F(RecordingCommands, DeleteRecordingRemovesTheRowAndItsFile) {
  fs::path file = home_.root() / "recordings/take.wav";
  write_file(file, "wav");
  add_row("take", "n1", file.string(), 1);
  add_row("gone", "n1", (home_.root() / "recordings/gone.wav").string(), 2);

  // Deleting succeeds with null in three situations: row and file exist, the file is already gone,
  // or there is no such row.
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
  // The link stands where a recording should be and leads to a file that has nothing to do with
  // recordings.
  fs::create_symlink(home_.root() / "precious.txt", home_.root() / "link.wav");
  add_row("folder", "n1", folder.string(), 1);
  add_row("link", "n1", (home_.root() / "link.wav").string(), 2);

  for (const char* id : {"folder", "link"}) {
    auto answer = invoke("delete_recording", {{"id", id}});
    EXPECT_TRUE(answer.ok) << id;
  }

  // The rows go even though the paths are kept, so a strange path cannot leave a recording that is
  // impossible to delete.
  EXPECT_EQ(row_count(), 0);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(home_.root() / "link.wav"));
  EXPECT_EQ(read_file(home_.root() / "precious.txt"), "keep me");
}

TEST_F(RecordingCommands, ArgumentsAreTakenByTheirPageNames) {
  // Arguments use camel case, so the column name note_id is not accepted in place of noteId.
  auto answer = invoke("list_recordings", {{"note_id", "n1"}});

  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `noteId` for command `list_recordings`: command list_recordings missing "
            "required key noteId");
}

// A data folder whose database has one note and the recording `id` at `path`,
// made before the app starts.
void add_recording_before_start(const test::TempHome& home, const std::string& id,
                                const fs::path& path) {
  // Only the parent folder is made; the caller creates the file or pipe itself.
  fs::create_directories(path.parent_path());
  Connection conn = open_note_database(home.data_dir());
  // OR IGNORE allows further recordings to be added to the same home, where the note already
  // exists.
  conn.execute(
      "INSERT OR IGNORE INTO notes (id, title, content, created_at, updated_at)"
      " VALUES ('n1', 't', '', 1, 1)");
  conn.execute(
      "INSERT INTO recordings (id, note_id, path, duration_ms, created_at)"
      " VALUES (?1, 'n1', ?2, 1, 1)",
      id, path.string());
}

// The real executable: the page's other calls are answered while a long
// recording is still being read. The recording is a named pipe, so the test
// decides when its reading ends.
TEST(ReadRecordingBytesOfTheRunningApp, OtherCallsAreAnsweredWhileALongReadIsUnderWay) {
  using namespace std::chrono_literals;
  test::TempHome home;
  fs::path pipe = home.root() / "recordings" / "live.wav";
  // Must come before mkfifo, which needs the folder, and before the app starts, which opens the
  // database.
  add_recording_before_start(home, "live", pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::RunningApp app(home.root().string());
  // 12 MiB is far more than a pipe buffers, so writing even half of it can finish only while the
  // app is reading.
  const std::string bytes = mixed_bytes(12 << 20);

  // The call blocks until the whole answer is there, so it needs its own thread while this one
  // feeds the pipe.
  auto read = std::async(std::launch::async, [&] {
    return app.invoke("read_recording_bytes", {{"id", "live"}});
  });
  // Opening the pipe waits for the reader, and the first half is taken only
  // as the app reads it: the read is then under way.
  int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto write_part = [&](size_t from, size_t to) {
    while (from < to) {
      // A write may take fewer bytes than offered, so the loop goes on from where the last one
      // stopped.
      ssize_t written = ::write(writer, bytes.data() + from, to - from);
      ASSERT_GT(written, 0);
      from += static_cast<size_t>(written);
    }
  };
  write_part(0, bytes.size() / 2);

  auto other = std::async(std::launch::async, [&] { return app.invoke("list_models"); });
  // If the app handled one call at a time, list_models would wait for a read that cannot end
  // before the rest is written. The time limit turns that standstill into a failed check.
  bool answered_meanwhile = other.wait_for(30s) == std::future_status::ready;
  // A wait of zero only asks for the state: the read must still be open, or the other answer would
  // prove nothing.
  bool read_still_open = read.wait_for(0s) != std::future_status::ready;

  // The rest ends the read either way, so that nothing is left waiting.
  write_part(bytes.size() / 2, bytes.size());
  ::close(writer);
  EXPECT_TRUE(answered_meanwhile) << "list_models waited for the read";
  EXPECT_TRUE(read_still_open);
  EXPECT_EQ(other.get().status, 200u);
  auto reply = read.get();
  ASSERT_EQ(reply.status, 200u);
  // The 256 possible texts are prepared once, so building the expected answer takes only an append
  // per byte.
  std::string texts[256];
  for (int value = 0; value < 256; ++value) texts[value] = std::to_string(value) + ',';
  std::string expected = "[";
  for (unsigned char byte : bytes) expected += texts[byte];
  // Turns the comma after the last number into the closing bracket.
  expected.back() = ']';
  // Compared as a condition, because EXPECT_EQ would print both texts, tens of megabytes long, on
  // a failure.
  EXPECT_TRUE(reply.body == expected) << "an answer of " << reply.body.size() << " bytes";
}

// The page's socket is closed when it falls far behind; an answer longer than
// that bound, to a page that reads, still arrives whole. Every byte of the
// file is 255, so the answer's text is known from its length.
TEST(ReadRecordingBytesOfTheRunningApp, AnAnswerLongerThanThePagesQueueBoundArrives) {
  test::TempHome home;
  // Byte 255 becomes the four characters "255,", so a quarter of the bound in bytes already fills
  // it. The extra 1 MiB puts the answer about 4 MiB above it.
  const size_t file_bytes = shell::kCloseSocketAbove / 4 + (1 << 20);
  fs::path file = home.root() / "recordings" / "long.wav";
  add_recording_before_start(home, "long", file);
  write_file(file, std::string(file_bytes, '\xff'));
  test::RunningApp app(home.root().string());

  namespace net = boost::asio;
  net::io_context io;
  boost::beast::websocket::stream<net::ip::tcp::socket> page(io);
  // Beast refuses messages above its own limit, so the limit is raised well past the expected
  // answer; otherwise the client would break off the connection itself.
  page.read_message_max(shell::kCloseSocketAbove * 2);
  page.next_layer().connect({net::ip::make_address("127.0.0.1"), app.port()});
  page.handshake("127.0.0.1:" + std::to_string(app.port()), "/ipc?token=" + app.token());
  page.write(
      net::buffer(std::string(R"({"id":1,"cmd":"read_recording_bytes","args":{"id":"long"}})")));

  const std::string head = R"({"id":1,"ok":)";
  std::string answer;
  boost::beast::error_code ec;
  // Log records, and a first part of the list, may come before the answer.
  while (!ec && !answer.starts_with(head)) {
    // A fresh buffer for each message keeps earlier ones out of the answer.
    boost::beast::flat_buffer buffer;
    page.read(buffer, ec);
    answer = boost::beast::buffers_to_string(buffer.data());
  }
  // An error here means that the connection ended before the answer came.
  ASSERT_FALSE(ec) << ec.message();
  // "[", then "255," for each byte but the last, "255]" for it, and "}".
  EXPECT_EQ(answer.size(), head.size() + file_bytes * 4 + 2);
  EXPECT_EQ(answer.substr(0, head.size() + 5), head + "[255,");
  EXPECT_EQ(answer.substr(answer.size() - 6), ",255]}");
}

}  // namespace
}  // namespace vantiro::db
