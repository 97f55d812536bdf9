/*
 * Checks which files `remove_stale_partials` deletes from a models folder and what it logs. The
 * decision rests on three things together: the file's name, its last write time against the given
 * start time, and whether a download of that model is registered. The fixture holds one start
 * time, and `place` dates files an hour to either side of it, so the result does not depend on how
 * fast the test runs.
 */
#include "models/stale_partials.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StalePartials : public ::testing::Test {
 protected:
  fs::path models() const { return home.data_dir() / "models"; }
  fs::path custom() const { return models() / "custom"; }

  // A file of `size` bytes last written an hour before or after `started`.
  void place(const fs::path& file, bool older, size_t size = 16) {
    fs::create_directories(file.parent_path());
    write_file(file, std::string(size, 'p'));
    // Set after the write, which would itself stamp the file with the current time.
    fs::last_write_time(file, older ? started - 1h : started + 1h);
  }

  TempHome home;
  models::Downloads downloads;
  LogCapture log;
  const fs::file_time_type started = fs::file_time_type::clock::now();
};

TEST_F(StalePartials, RemovesOnlyWhatEarlierRunsLeft) {
  struct Case {
    fs::path file;
    bool older;
    bool removed;
  };
  const Case cases[] = {
      {models() / "ggml-tiny.en.bin.partial", true, true},
      {models() / "ggml-small.en.bin.partial", false, false},  // a download of this run
      {models() / "ggml-base.en.bin.partial", true, false},    // its download is running
      {models() / "ggml-medium.bin", true, false},             // a model
      {models() / "notes.partial", true, false},               // not a catalogue file's
      {custom() / "alpha.gguf.0a1b2c3d4e5f.partial", true, true},
      {custom() / "beta.bin.0a1b2c3d4e5f.partial", false, false},  // an addition under way
      {custom() / "alpha.gguf", true, false},
      {custom() / "notes.txt.0a1b2c3d4e5f.partial", true, false},  // not a model's copy
  };
  for (const auto& c : cases) place(c.file, c.older);
  // Writes the first case's file again with another size, so that the byte count in the log line
  // can be told from the 16 bytes of the rest.
  place(models() / "ggml-tiny.en.bin.partial", true, 983'040);
  // The registry is keyed by model id, "base.en", while the file on disk is
  // "ggml-base.en.bin.partial"; the clean-up has to match the two.
  downloads.cancel_flags.emplace("base.en", std::make_shared<std::atomic<bool>>(false));

  models::remove_stale_partials(downloads, started);

  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file.filename();
  }
  // One line for each `removed` case: the tiny.en download and the alpha.gguf copy.
  EXPECT_EQ(log.matching("removed a partial file left by an earlier run").size(), 2u);
  EXPECT_EQ(log.matching("removed a partial file left by an earlier run: ggml-tiny.en.bin.partial "
                         "(983040 bytes)")
                .size(),
            1u);
}

// A first run has no models folder: the call must neither create it nor log anything.
TEST_F(StalePartials, LeavesAMissingModelsFolderAlone) {
  models::remove_stale_partials(downloads, started);
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_TRUE(log.matching("partial").empty());
}

}  // namespace
}  // namespace vantiro::test
