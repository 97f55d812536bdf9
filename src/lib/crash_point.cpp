/*
 * Kills the process at the point named in the environment, which is read on the first call, by
 * counting matching passes down.
 */
#include "lib/crash_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace vantiro {
namespace {

struct ArmedPoint {
  std::string name;
  std::atomic<long> passes_left{1};
};

// None unless the variable names a point.
ArmedPoint* read_armed_point() {
  const char* value = std::getenv("VANTIRO_CRASH_AT");
  if (!value || !*value) return nullptr;
  auto* armed = new ArmedPoint;  // lives as long as the process
  std::string_view text(value);
  // The last '@' splits, so "a@b@3" arms "a@b" for its third pass.
  auto at = text.rfind('@');
  armed->name = std::string(text.substr(0, at));
  if (at != std::string_view::npos) {
    long passes = std::strtol(std::string(text.substr(at + 1)).c_str(), nullptr, 10);
    armed->passes_left = passes > 0 ? passes : 1;
  }
  return armed;
}

}  // namespace

void crash_point(std::string_view name) {
  static ArmedPoint* const armed = read_armed_point();
  if (!armed || name != armed->name) return;
  // fetch_sub returns the old value: with 3 armed, passes see 3, 2, 1, and the third goes on.
  if (armed->passes_left.fetch_sub(1) != 1) return;
  ::kill(::getpid(), SIGKILL);
}

}  // namespace vantiro
