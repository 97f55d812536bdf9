#include "splash/splash.hpp"

#include <thread>

namespace vantiro::splash {

void SplashState::mark_started(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!started_at_) started_at_ = now;
}

std::chrono::nanoseconds SplashState::remaining(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!started_at_) return std::chrono::nanoseconds::zero();
  auto elapsed = now > *started_at_ ? now - *started_at_ : std::chrono::nanoseconds::zero();
  if (elapsed >= kMinDuration) return std::chrono::nanoseconds::zero();
  return kMinDuration - elapsed;
}

namespace {

// Sleeps on a plain thread of its own, then finishes the splash. The thread
// keeps the application alive and wakes early when it shuts down.
void finish_after(shell::App& app, std::chrono::nanoseconds delay) {
  std::thread([app = app.shared_from_this(), delay] {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(delay);
    if (wait.count() > 0 && app->wait_for_shutdown(wait)) return;
    if (!app->shutting_down()) finish_splash(*app);
  }).detach();
}

}  // namespace

void finish_splash(shell::App& app) {
  auto state = app.try_state<SplashState>();
  if (!state || !state->claim_finish()) return;
  // Window operations run on the UI thread; showing main before closing the
  // splash leaves no moment without a visible window.
  app.ui().post([&app] {
    app.windows().show("main");
    app.windows().set_focus("main");
    app.windows().close("splashscreen");
  });
}

void frontend_ready(shell::App& app) {
  auto state = app.try_state<SplashState>();
  finish_after(app, state ? state->remaining() : std::chrono::nanoseconds::zero());
}

void start_splash_watchdog(shell::App& app) {
  finish_after(app, kWatchdogDelay);
}

}  // namespace vantiro::splash
