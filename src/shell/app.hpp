// The application handle: what every command handler and background job
// reaches the shell through. It owns the threads, the managed states looked
// up by type, the windows and the event broadcast.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

#include "lib/json.hpp"
#include "shell/runtime.hpp"
#include "shell/windows.hpp"

namespace vantiro::shell {

class App : public std::enable_shared_from_this<App> {
 public:
  struct Threads {
    size_t async = 0;     // 0: one per core, at least two
    size_t blocking = 0;  // 0: twice the cores, at least eight
  };
  static std::shared_ptr<App> create(Threads threads);
  static std::shared_ptr<App> create() { return create(Threads{0, 0}); }
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  UiLoop& ui() { return ui_; }
  TaskPool& runtime() { return runtime_; }
  TaskPool& blocking() { return blocking_; }
  WindowManager& windows() { return windows_; }

  // Registers a managed state; the first registration of a type wins.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(state));
  }
  // The registered state of that type, or null.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Broadcasts {"event": NAME, "payload": VALUE} to every page. Never blocks
  // and never fails: a message with no page to read it is dropped.
  void emit(std::string_view event, Json payload);
  void set_event_sink(std::function<void(const Json& message)> sink);

  // Shutdown: background threads that sleep wait on this instead, so the
  // process can end without waiting for them.
  void begin_shutdown();
  bool shutting_down() const;
  // Waits up to `timeout`; true when shutdown began meanwhile.
  bool wait_for_shutdown(std::chrono::milliseconds timeout) const;

 private:
  explicit App(Threads threads);

  UiLoop ui_;
  TaskPool runtime_;
  TaskPool blocking_;
  WindowManager windows_;

  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;

  std::mutex sink_mutex_;
  std::function<void(const Json&)> event_sink_;

  mutable std::mutex shutdown_mutex_;
  mutable std::condition_variable shutdown_cv_;
  bool shutting_down_ = false;
};

}  // namespace vantiro::shell
