// The leak list that every sanitized binary carries names system libraries
// only: a leak made by our own code must still fail the process that made it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

#if defined(__SANITIZE_ADDRESS__)

struct Forgotten {
  char bytes[4096];
};

[[gnu::noinline]] void forget_a_block() {
  // The only pointer to the block dies with this frame.
  Forgotten* block = std::make_unique<Forgotten>().release();
  std::memset(block->bytes, 1, sizeof block->bytes);
}

[[gnu::noinline]] void overwrite_dead_stack() {
  volatile char scratch[16384];
  for (auto& byte : scratch) byte = 0;
}

TEST(LeakCheck, ALeakOfOurOwnFailsTheProcessDespiteTheSystemLibraryList) {
  EXPECT_EXIT(
      {
        forget_a_block();
        overwrite_dead_stack();
        std::exit(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "Direct leak of 4096 byte.*forget_a_block");
}

#else

TEST(LeakCheck, ALeakOfOurOwnFailsTheProcessDespiteTheSystemLibraryList) {
  GTEST_SKIP() << "the leak checker runs in the sanitized build only";
}

#endif

}  // namespace
