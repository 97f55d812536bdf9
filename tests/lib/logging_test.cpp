/*
 * Checks the log facility through the lines it writes and its file sink through the files it
 * leaves in temporary folders. A message sent to a target's logger is filtered by level,
 * formatted, cut when too long and handed to the attached sinks. Those sinks belong to the whole
 * process, so a test that attaches one has to detach it before its buffers go away. Rotation runs
 * on a clock the test sets and mostly on tiny limits; pruning runs on time stamps written by hand.
 */
#include "lib/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <sstream>

#include "lib/text.hpp"
#include "support/temp_home.hpp"

namespace vantiro::logging {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using test::read_file;
using test::write_file;

// Captures every line the facility writes, in its format.
class CapturedLines {
 public:
  // The sink keeps a reference to stream_, which is therefore declared first and exists by the
  // time the sink is made.
  CapturedLines() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    add_sink(sink_);
  }
  // Without this the facility would go on writing into a destroyed stream.
  ~CapturedLines() { remove_sink(sink_); }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  spdlog::sink_ptr sink_;
};

// The application's own targets pass from debug up and foreign names from info up; trace is
// dropped even for an own target.
TEST(Logging, LineFormatAndPerTargetLevels) {
  CapturedLines lines;
  logger(target::db)->info("opened {}", "tarnwick.db");
  logger(target::db)->debug("own debug passes");
  logger("hyper::client")->debug("foreign debug is dropped");
  logger("hyper::client")->info("foreign info passes");
  logger(target::lib)->trace("trace never passes");
  logger(target::hotkeys)->warn("two\nlines");

  std::string text = lines.text();
  // The time is left open as digits, since these lines carry the real time.
  std::regex format(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tarnwick_lib::db\]\[INFO\] opened tarnwick\.db\n)");
  EXPECT_TRUE(std::regex_search(text, format)) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("[tarnwick_lib::db][DEBUG] own debug passes\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("[hyper::client][INFO] foreign info passes\n"));
  // A line break inside a message is written as it is, so one record can span several lines.
  EXPECT_THAT(text, ::testing::HasSubstr("[tarnwick_lib::hotkeys][WARN] two\nlines\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("foreign debug")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("trace never")));
}

TEST(Logging, TimeStampsAreUtc) {
  // A record's time is UTC whatever the local zone says.
  setenv("TZ", "America/Los_Angeles", 1);
  // The C library reads TZ again only here. The zone chosen is seven or eight hours behind UTC, so
  // a local hour could not pass for the right one.
  tzset();
  CapturedLines lines;
  auto before = system_clock::now();
  logger(target::lib)->info("when");
  std::time_t seconds = system_clock::to_time_t(before);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char hour[8];
  std::snprintf(hour, sizeof hour, "[%02d:", utc.tm_hour);
  EXPECT_THAT(lines.text(), ::testing::HasSubstr(hour));
  // The environment is shared by the whole process, so the setting must not outlast this test.
  unsetenv("TZ");
  tzset();
}

TEST(Logging, LongMessagesAreCutWithAMarkerOnEverySink) {
  CapturedLines lines;
  std::vector<std::string> page_lines;
  set_page_sink([&](const std::string& line, int) { page_lines.push_back(line); });
  const std::string huge(10 * 1024 * 1024, 'x');
  logger(target::lib)->warn("unknown id {}", huge);
  // The sink refers to page_lines, so it is cleared before that vector goes out of scope.
  set_page_sink({});

  // The 11 is the length of "unknown id ": the marker gives the size of the whole message before
  // the cut, not just that of the argument.
  const std::string marker = " [cut: " + std::to_string(huge.size() + 11) + " bytes in all]";
  std::string line = lines.text();
  EXPECT_THAT(line, ::testing::EndsWith(marker + "\n"));
  // Skips the bracket and the space to reach the first byte of the message.
  auto message_start = line.find("] unknown id ") + 2;
  // The 1 is the line break. The limit covers the marker as well, so kept text and marker together
  // fill it exactly.
  EXPECT_EQ(line.size() - 1 - message_start, kMaxMessageBytes);
  ASSERT_EQ(page_lines.size(), 1u);
  EXPECT_EQ(page_lines[0] + "\n", line);
}

TEST(Logging, CutMessagesKeepWholeCharacters) {
  struct Case {
    std::string message;
    bool cut;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte_chars;
  while (two_byte_chars.size() < 2 * kMaxMessageBytes) two_byte_chars += e_acute;
  // The leading "x" shifts each two-byte character by one byte, so in one of the two long cases
  // the cut falls inside a character. A message of exactly the limit is left whole.
  const Case cases[] = {
      {std::string(kMaxMessageBytes, 'a'), false},
      {std::string(kMaxMessageBytes + 1, 'a'), true},
      {two_byte_chars, true},
      {"x" + two_byte_chars, true},
      {"short", false},
  };
  for (const auto& c : cases) {
    std::string result = cut_message(c.message);
    if (!c.cut) {
      EXPECT_EQ(result, c.message);
      continue;
    }
    EXPECT_LE(result.size(), kMaxMessageBytes) << c.message.size();
    // Dropping half of a two-byte character costs one byte, so the result may fall short of the
    // limit by one and no more.
    EXPECT_GE(result.size(), kMaxMessageBytes - 1) << c.message.size();
    std::string marker = " [cut: " + std::to_string(c.message.size()) + " bytes in all]";
    ASSERT_THAT(result, ::testing::EndsWith(marker));
    std::string kept = result.substr(0, result.size() - marker.size());
    EXPECT_TRUE(c.message.starts_with(kept));
    EXPECT_TRUE(is_valid_utf8(kept)) << c.message.size();
  }
}

// A file sink with a fixed clock and a small limit, so rotations are exact.
class RotationTest : public ::testing::Test {
 protected:
  void write_lines(const spdlog::sink_ptr& sink, int count, std::string_view text) {
    // The logger is built straight on the sink, so these lines bypass the facility and its other
    // sinks.
    spdlog::logger log("tarnwick_lib", sink);
    for (int i = 0; i < count; ++i) log.info("{}", text);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(home_.log_dir())) {
      found.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the lists comparable.
    std::sort(found.begin(), found.end());
    return found;
  }
  test::TempHome home_;
  system_clock::time_point when_ =
      system_clock::from_time_t(1'797'465'600);  // 2026-12-17 00:00:00 UTC
  // Reads when_ at each call, so a test moves the sink's time by changing when_.
  Clock clock_ = [this] { return when_; };
};

TEST_F(RotationTest, AFileAtTheLimitIsRotatedAtStartAndOneByteLessIsNot) {
  fs::create_directories(home_.log_dir());
  write_file(home_.log_dir() / "tarnwick.log", std::string(kMaxFileSize, 'x'));
  // The sink is thrown away at once: making it is enough to rotate a file that is already full.
  make_rotating_file_sink(home_.log_dir(), clock_);
  EXPECT_THAT(names(), ::testing::ElementsAre("tarnwick.log", "tarnwick_2026-12-17_00-00-00.log"));
  EXPECT_EQ(fs::file_size(home_.log_dir() / "tarnwick.log"), 0u);

  test::TempHome other;
  fs::create_directories(other.log_dir());
  write_file(other.log_dir() / "tarnwick.log", std::string(kMaxFileSize - 1, 'x'));
  auto sink = make_rotating_file_sink(other.log_dir(), clock_);
  EXPECT_EQ(fs::file_size(other.log_dir() / "tarnwick.log"), kMaxFileSize - 1);
  // The first line that would carry it past the limit moves it aside.
  spdlog::logger("tarnwick_lib", sink).info("next");
  EXPECT_TRUE(
      std::regex_match(read_file(other.log_dir() / "tarnwick.log"),
                       std::regex(R"(\[[-0-9]+\]\[[:0-9]+\]\[tarnwick_lib\]\[INFO\] next\n)")));
}

TEST_F(RotationTest, RotationsInOneSecondNeverOverwriteAMovedAsideFile) {
  // Each line is 46 bytes; a limit of 100 holds two lines per file.
  auto sink = make_rotating_file_sink(home_.log_dir(), clock_, 100);
  // Eight lines at two per file fill four files. The clock stands still, so all three files moved
  // aside want the same name: the second takes .bak and the third .bak.2.
  write_lines(sink, 8, "line");
  EXPECT_THAT(names(), ::testing::ElementsAre("tarnwick.log", "tarnwick_2026-12-17_00-00-00.log",
                                              "tarnwick_2026-12-17_00-00-00.log.bak",
                                              "tarnwick_2026-12-17_00-00-00.log.bak.2"));
  // Nothing was lost: eight lines across the four files.
  size_t total = 0;
  for (const auto& name : names()) total += read_file(home_.log_dir() / name).size();
  EXPECT_EQ(total, 8 * std::string("[2026-12-17][00:00:00][tarnwick_lib][INFO] line\n").size());
}

TEST_F(RotationTest, ALineLargerThanTheLimitGetsAFileOfItsOwn) {
  auto sink = make_rotating_file_sink(home_.log_dir(), clock_, 100);
  write_lines(sink, 1, "short");
  // The name of a file moved aside carries the time of the rotation, not of its first line, hence
  // the 00-00-01 below.
  when_ += std::chrono::seconds(1);
  // The line cannot fit in any file, so the current one is moved aside first and the line is then
  // written whole into an empty one.
  write_lines(sink, 1, std::string(300, 'y'));
  std::string moved = read_file(home_.log_dir() / "tarnwick_2026-12-17_00-00-01.log");
  EXPECT_THAT(moved, ::testing::EndsWith("[tarnwick_lib][INFO] short\n"));
  EXPECT_EQ(std::count(moved.begin(), moved.end(), '\n'), 1);
  EXPECT_GT(fs::file_size(home_.log_dir() / "tarnwick.log"), 300u);
}

TEST(LogPruning, KeepsTheFiveNewestAndNeverTheFileBeingWritten) {
  test::TempHome home;
  fs::path dir = home.log_dir();
  fs::create_directories(dir);
  auto now = fs::file_time_type::clock::now();
  // The file being written is the oldest by its time stamp here.
  std::vector<std::string> files = {"tarnwick.log",   "tarnwick_1.log", "tarnwick_2.log",
                                    "tarnwick_3.log", "tarnwick_4.log", "tarnwick_5.log",
                                    "tarnwick_6.log"};
  for (size_t i = 0; i < files.size(); ++i) {
    write_file(dir / files[i], "x");
    // Ages run from 100 hours for the first file down to 94 for the last, so a higher number means
    // a newer file.
    fs::last_write_time(dir / files[i], now - std::chrono::hours(100 - i));
  }
  write_file(dir / "notes.txt", "not a log");
  prune_log_files(dir);
  std::vector<std::string> left;
  for (const auto& path : list_log_files(dir)) left.push_back(path.filename().string());
  // Of seven logs five stay: the four newest and tarnwick.log, which takes the fifth place despite
  // its age. The list comes newest first.
  EXPECT_THAT(left, ::testing::ElementsAre("tarnwick_6.log", "tarnwick_5.log", "tarnwick_4.log",
                                           "tarnwick_3.log", "tarnwick.log"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST(LogPruning, FiveFilesOrFewerAreAllKept) {
  test::TempHome home;
  fs::create_directories(home.log_dir());
  for (int i = 0; i < 5; ++i) write_file(home.log_dir() / ("a" + std::to_string(i) + ".log"), "");
  prune_log_files(home.log_dir());
  EXPECT_EQ(list_log_files(home.log_dir()).size(), 5u);
}

TEST(LogFiles, OnlyTheExtensionLogCounts) {
  test::TempHome home;
  // A name that is only ".log" counts as a hidden file without an extension, and the comparison is
  // case-sensitive, so "c.LOG" is out too.
  for (const char* name : {"a.log", ".log", "b.log.bak", "c.LOG", "d.txt"}) {
    write_file(home.log_dir() / name, "");
  }
  auto files = list_log_files(home.log_dir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "a.log");
  // A missing folder gives an empty list, not an exception.
  EXPECT_TRUE(list_log_files(home.root() / "missing").empty());
}

}  // namespace
}  // namespace vantiro::logging
