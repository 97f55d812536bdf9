// The application's command layer in the test process: an App with the
// database and the managed states of the real start-up, commands dispatched
// through the router exactly as the page calls them, and the broadcast events
// recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro::test {

struct Answer {
  bool ok = false;
  Json value;  // the result, or the rejection text as a JSON string
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class InProcessApp {
 public:
  // Opens the database in the current data folder (use a TempHome) and
  // registers the states.
  InProcessApp();
  ~InProcessApp();

  shell::App& app() { return *app_; }

  // Dispatches the command and waits for its answer.
  Answer invoke(const std::string& name, const Json& args = Json::object());

  struct Event {
    Json payload;
    std::chrono::steady_clock::time_point at;
  };
  // The recorded events of that name, in order.
  std::vector<Event> timed_events(const std::string& name) const;
  std::vector<Json> events(const std::string& name) const;
  // Waits until `count` events of that name have been recorded; false when
  // the timeout passes first.
  bool wait_for_events(const std::string& name, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  std::shared_ptr<shell::App> app_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<std::pair<std::string, Event>> events_;
};

}  // namespace vantiro::test
