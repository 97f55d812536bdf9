/*
 * Runs commands inside the test process over an App backed by the note database. The constructor
 * installs a sink that stores each broadcast event with its arrival time, and the event queries
 * and waits read that same list under one mutex. Commands answer through a callback, which
 * invoke() turns into a blocking call.
 */
#include "support/in_process_app.hpp"

#include <future>
#include <stdexcept>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "db/database.hpp"
#include "platform/data_dir.hpp"
#include "shell/router.hpp"

namespace vantiro::test {

InProcessApp::InProcessApp() : app_(shell::App::create()) {
  register_command_states(*app_, db::open_note_database(resolve_data_dir()));
  app_->set_event_sink([this](const Json& message) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({message["event"].get<std::string>(),
                         {message["payload"], std::chrono::steady_clock::now()}});
    }
    recorded_.notify_all();
  });
}

InProcessApp::~InProcessApp() {
  // The sink captures this object, while the App is shared and may live on, so the link is cut
  // before the event list goes.
  app_->set_event_sink(nullptr);
}

Answer InProcessApp::invoke(const std::string& name, const Json& args) {
  // Shared with the responder, so the promise stays alive for as long as either side needs it.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto result = answer->get_future();
  Invocation invocation;
  invocation.command = name;
  invocation.args = args;
  invocation.window_label = "main";
  invocation.responder = Responder([answer](bool ok, std::string body) {
    answer->set_value({ok, Json::parse(body)});
  });
  if (!dispatch_command(*app_, command_table(), std::move(invocation))) {
    throw std::runtime_error("no command " + name);
  }
  return result.get();
}

std::vector<InProcessApp::Event> InProcessApp::timed_events(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> matching;
  for (const auto& [event, recorded] : events_) {
    if (event == name) matching.push_back(recorded);
  }
  return matching;
}

bool InProcessApp::wait_for_events(const std::string& name, size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] {
    // Counts from construction, not from this call: after two recorded events, waiting for one
    // more takes a count of 3.
    size_t seen = 0;
    for (const auto& recorded : events_) seen += recorded.first == name;
    return seen >= count;
  });
}

std::vector<Json> InProcessApp::events(const std::string& name) const {
  std::vector<Json> payloads;
  for (auto& event : timed_events(name)) payloads.push_back(std::move(event.payload));
  return payloads;
}

}  // namespace vantiro::test
