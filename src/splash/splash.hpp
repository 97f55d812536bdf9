// The start-up handshake: the main window starts hidden behind the splash
// window and is revealed, once, when the page reports that it is ready (never
// sooner than 800 ms after setup began) or by a watchdog after 15 s.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "shell/app.hpp"

namespace vantiro::splash {

inline constexpr std::chrono::milliseconds kMinDuration{800};
inline constexpr std::chrono::seconds kWatchdogDelay{15};

// The process's splash bookkeeping, a managed state registered before setup.
class SplashState {
 public:
  // Records the start instant; a second call is ignored.
  void mark_started(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // What remains of the minimum showing time (zero when unset or past).
  std::chrono::nanoseconds remaining(
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  // True for the first caller only.
  bool claim_finish() { return !finished_.exchange(true); }
  bool finished() const { return finished_.load(); }

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_at_;
  std::atomic<bool> finished_{false};
};

// Shows and focuses "main", then closes "splashscreen"; once per process.
void finish_splash(shell::App& app);

// The command: reveals the main window after the remaining splash time, on a
// thread of its own, and answers at once.
void frontend_ready(shell::App& app);

// Starts the 15-second watchdog thread.
void start_splash_watchdog(shell::App& app);

}  // namespace vantiro::splash
