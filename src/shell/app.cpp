#include "shell/app.hpp"

#include <algorithm>
#include <thread>

namespace vantiro::shell {
namespace {

size_t cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

App::App(Threads threads)
    : runtime_(threads.async ? threads.async : std::max<size_t>(2, cores())),
      blocking_(threads.blocking ? threads.blocking : std::max<size_t>(8, 2 * cores())) {}

std::shared_ptr<App> App::create(Threads threads) {
  return std::shared_ptr<App>(new App(threads));
}

App::~App() {
  begin_shutdown();
  runtime_.shutdown();
  blocking_.shutdown();
}

void App::emit(std::string_view event, Json payload) {
  std::function<void(const Json&)> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = event_sink_;
  }
  if (!sink) return;
  Json message;
  message["event"] = event;
  message["payload"] = std::move(payload);
  sink(message);
}

void App::set_event_sink(std::function<void(const Json&)> sink) {
  std::lock_guard lock(sink_mutex_);
  event_sink_ = std::move(sink);
}

void App::begin_shutdown() {
  {
    std::lock_guard lock(shutdown_mutex_);
    shutting_down_ = true;
  }
  shutdown_cv_.notify_all();
}

bool App::shutting_down() const {
  std::lock_guard lock(shutdown_mutex_);
  return shutting_down_;
}

bool App::wait_for_shutdown(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shutdown_mutex_);
  return shutdown_cv_.wait_for(lock, timeout, [&] { return shutting_down_; });
}

}  // namespace vantiro::shell
