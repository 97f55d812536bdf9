// Saves racing another program that writes the same note's file: whatever
// the timing, every version that program wrote ends in the note's file or in
// a conflict copy, and no conflict copy is a half-written (empty) read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/command_harness.hpp"

namespace vantiro::vault {
namespace {

namespace fs = std::filesystem;
using test::files_below;
using test::read_file;

constexpr int kRounds = 200;

// How another program writes the file.
enum class Writer { RenameIntoPlace, InPlace };

// In two parts with a pause between, as a slow editor or a sync tool
// writing a large file would: the half-written state lasts a while.
void write_in_place(const fs::path& file, const std::string& text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  size_t half = text.size() / 2;
  ASSERT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_EQ(::write(fd, text.data() + half, text.size() - half),
            static_cast<ssize_t>(text.size() - half));
  ::close(fd);
}

void write_by_rename(const fs::path& file, const std::string& text) {
  fs::path temporary = file.parent_path() / ".editor-save.tmp";
  {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ASSERT_EQ(::rename(temporary.c_str(), file.c_str()), 0);
}

class SaveRacingAnOutsideWriter : public ::testing::TestWithParam<Writer> {};

TEST_P(SaveRacingAnOutsideWriter, NoOutsideVersionIsLost) {
  test::CommandHarness app;
  std::string id = app.create_note("Plan", "start");
  const fs::path dir = app.notes_dir();
  const fs::path file = dir / "Plan.md";

  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string outside = "written outside in round " + std::to_string(round);
    std::atomic<bool> go{false};
    // The outside write starts a little later each round, so over the rounds
    // it falls on every step of the save.
    auto delay = std::chrono::microseconds((round * 37) % 3000);
    std::thread writer([&] {
      while (!go.load()) std::this_thread::yield();
      std::this_thread::sleep_for(delay);
      if (GetParam() == Writer::InPlace) {
        write_in_place(file, outside);
      } else {
        write_by_rename(file, outside);
      }
    });
    go.store(true);
    app.update_note(id, "Plan", "typed in round " + std::to_string(round));
    writer.join();

    bool found = false;
    for (const auto& name : files_below(dir)) found = found || read_file(dir / name) == outside;
    if (!found) ++lost;
  }
  int empty_copies = 0;
  for (const auto& name : files_below(dir)) {
    if (name != "Plan.md" && read_file(dir / name).empty()) ++empty_copies;
  }
  std::printf("outside versions lost: %d of %d, empty conflict copies: %d\n", lost, kRounds,
              empty_copies);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(empty_copies, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, SaveRacingAnOutsideWriter,
                         ::testing::Values(Writer::RenameIntoPlace, Writer::InPlace),
                         [](const auto& info) {
                           return info.param == Writer::InPlace ? std::string("InPlace")
                                                                : std::string("RenameIntoPlace");
                         });

}  // namespace
}  // namespace vantiro::vault
