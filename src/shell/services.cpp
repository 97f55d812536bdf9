/*
 * Answers the calls a page makes under the service prefix and holds back a window's close until
 * its pages have saved. A call is checked for permission, looked up in one table and run, and its
 * result or error goes to the responder. Window handlers act on the caller's own window, by the
 * label of the call and not by an argument. For a close, close_after_flush registers the callback,
 * emits the flush event and starts the time limit; the page's answer returns as a service call and
 * meets the same list of pending closes.
 */
#include "shell/services.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/product.hpp"
#include "platform/desktop_services.hpp"

namespace vantiro::shell {
namespace {

using Service = std::function<Json(App&, Call&)>;

// Never cleared once set, so it still reads true after the UI has quit.
std::atomic<bool> g_restart_requested{false};

// Closes waiting for their window's pages to save, each run once: at the
// last answer awaited, or at its time limit.
struct PendingCloses {
  struct Waiting {
    std::string label;
    size_t answers_missing;
    std::function<void()> close;
  };
  std::mutex mutex;
  uint64_t next_id = 0;
  std::map<uint64_t, Waiting> waiting;

  // Ids start at 1 and are not used twice, so a late time limit cannot hit a newer close of the
  // same window.
  uint64_t add(const std::string& label, size_t answers, std::function<void()> close) {
    std::lock_guard lock(mutex);
    waiting.emplace(++next_id, Waiting{label, answers, std::move(close)});
    return next_id;
  }
  // One page of the window answered.
  void answered(const std::string& label) {
    // One answer counts towards every close waiting on the label: with entries missing 1 and 2,
    // the first runs now and the second then misses 1. The label is tested first so that other
    // windows' counts stay untouched.
    finish([&](uint64_t, Waiting& entry) {
      return entry.label == label && --entry.answers_missing == 0;
    });
  }
  void time_out(uint64_t id) {
    finish([id](uint64_t waiting_id, Waiting&) { return waiting_id == id; });
  }

 private:
  // Takes the due closes out under the lock and runs them after it is released. Erasing them first
  // means that of the last answer and the time limit, whichever comes second finds nothing.
  // Running them unlocked lets a close call back into this list without deadlock.
  void finish(const std::function<bool(uint64_t, Waiting&)>& due_now) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (due_now(it->first, it->second)) {
          due.push_back(std::move(it->second.close));
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& close : due) close();
  }
};

PendingCloses& pending_closes(App& app) {
  if (auto pending = app.try_state<PendingCloses>()) return *pending;
  app.manage(std::make_shared<PendingCloses>());  // the first registration wins
  return *app.try_state<PendingCloses>();
}

// The services chosen at start; the desktop's own opener when none were.
platform::DesktopServices& desktop(App& app) {
  if (auto services = app.try_state<platform::DesktopServices>()) return *services;
  static const auto headless = platform::make_headless_desktop_services();
  return *headless;
}

platform::MessageBox message_box(const Call& call) {
  platform::MessageBox box;
  box.message = call.text("message");
  box.title = call.optional_text("title").value_or(std::string(product::kName));
  box.kind = call.optional_text("kind").value_or("info");
  box.ok_label = call.optional_text("okLabel");
  box.cancel_label = call.optional_text("cancelLabel");
  return box;
}

platform::FileDialog file_dialog(const Call& call) {
  platform::FileDialog dialog;
  dialog.title = call.optional_text("title");
  dialog.default_path = call.optional_text("defaultPath");
  dialog.multiple = call.optional_boolean("multiple").value_or(false);
  dialog.directory = call.optional_boolean("directory").value_or(false);
  // Malformed parts are left out rather than refused: ["x", {"name": "Audio", "extensions":
  // ["wav", 3]}] gives one filter, Audio, with wav alone. An object without a name or extensions
  // still adds a filter with them unset.
  Json filters = call.optional_any("filters");
  if (filters.is_array()) {
    for (const auto& filter : filters) {
      if (!filter.is_object()) continue;
      platform::FileFilter entry;
      if (filter.contains("name") && filter["name"].is_string()) entry.name = filter["name"];
      if (filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const auto& extension : filter["extensions"]) {
          if (extension.is_string()) entry.extensions.push_back(extension);
        }
      }
      dialog.filters.push_back(std::move(entry));
    }
  }
  return dialog;
}

// With `multiple` the answer is an array of paths, otherwise the first path alone. No selection
// gives null, as does an empty one for a single choice.
Json open_dialog(App& app, Call& call) {
  auto dialog = file_dialog(call);
  auto paths = desktop(app).open_dialog(dialog);
  if (!paths) return nullptr;
  if (dialog.multiple) return *paths;
  return paths->empty() ? Json() : Json(paths->front());
}

const std::map<std::string, Service, std::less<>>& services() {
  static const std::map<std::string, Service, std::less<>> table = {
      {"app|name", [](App&, Call&) -> Json { return product::kName; }},
      {"app|version", [](App&, Call&) -> Json { return product::kVersion; }},
      {"app|identifier", [](App&, Call&) -> Json { return product::kIdentifier; }},
      {"window|set_title",
       [](App& app, Call& call) -> Json {
         app.windows().set_title(call.window_label(), call.text("title"));
         return nullptr;
       }},
      {"window|close",
       [](App& app, Call& call) -> Json {
         app.windows().close(call.window_label());
         return nullptr;
       }},
      // Which window the caller's token belongs to: a page can be opened in a
      // browser tab with any window's address, and must not act as a window
      // that it is not.
      {"window|label", [](App&, Call& call) -> Json { return call.window_label(); }},
      {"window|flushed",
       [](App& app, Call& call) -> Json {
         // When this is the last answer awaited, the close runs here, before this call is
         // resolved.
         pending_closes(app).answered(call.window_label());
         return nullptr;
       }},
      {"window|is_focused",
       [](App& app, Call& call) -> Json {
         auto state = app.windows().get(call.window_label());
         return state && state->focused;
       }},
      {"window|set_always_on_top",
       [](App& app, Call& call) -> Json {
         app.windows().set_always_on_top(call.window_label(), call.boolean("alwaysOnTop"));
         return nullptr;
       }},
      {"window|is_always_on_top",
       [](App& app, Call& call) -> Json {
         auto state = app.windows().get(call.window_label());
         return state && state->config.always_on_top;
       }},
      {"window|toggle_maximize",
       [](App& app, Call& call) -> Json {
         app.windows().toggle_maximize(call.window_label());
         return nullptr;
       }},
      {"window|title",
       [](App& app, Call& call) -> Json {
         auto state = app.windows().get(call.window_label());
         return state ? Json(state->config.title) : Json();
       }},
      {"dialog|message",
       [](App& app, Call& call) -> Json {
         desktop(app).message(message_box(call));
         return nullptr;
       }},
      {"dialog|ask",
       [](App& app, Call& call) -> Json { return desktop(app).ask(message_box(call)); }},
      {"dialog|confirm",
       [](App& app, Call& call) -> Json {
         auto box = message_box(call);
         if (!box.ok_label) box.ok_label = "OK";
         return desktop(app).ask(box);
       }},
      {"dialog|open", open_dialog},
      {"dialog|save",
       [](App& app, Call& call) -> Json {
         auto path = desktop(app).save_dialog(file_dialog(call));
         return path ? Json(*path) : Json();
       }},
      {"clipboard|write_text",
       [](App& app, Call& call) -> Json {
         desktop(app).write_clipboard(call.text("text"), std::nullopt);
         return nullptr;
       }},
      {"clipboard|write_html",
       [](App& app, Call& call) -> Json {
         auto html = call.text("html");
         // Without altText the plain-text form is the HTML source itself.
         desktop(app).write_clipboard(call.optional_text("altText").value_or(html), html);
         return nullptr;
       }},
      {"opener|reveal_item_in_dir",
       [](App& app, Call& call) -> Json {
         auto path = call.text("path");
         // C interfaces end a string at its first NUL, so such a path could otherwise reveal
         // another file than the one named.
         if (holds_nul(path)) throw AppError::msg("cannot reveal \"" + path + "\": no such file");
         desktop(app).reveal(path);
         return nullptr;
       }},
      {"process|restart",
       [](App& app, Call&) -> Json {
         g_restart_requested = true;
         app.ui().quit(0);
         return nullptr;
       }},
      {"process|exit",
       [](App& app, Call& call) -> Json {
         auto code = call.optional_u64("code");
         // Keeps the low 8 bits, the part of an exit status that POSIX systems report: 256 becomes
         // 0 and 257 becomes 1.
         app.ui().quit(code ? static_cast<int>(*code & 0xFF) : 0);
         return nullptr;
       }},
      {"opener|open_url",
       [](App& app, Call& call) -> Json {
         desktop(app).open_url(call.text("url"));
         return nullptr;
       }},
  };
  return table;
}

}  // namespace

void close_after_flush(App& app, const std::string& label, std::chrono::milliseconds bound,
                       std::function<void()> close, size_t pages) {
  // Registered before the event goes out, or a quick answer would find no entry. At least one
  // answer is awaited: a count of 0 would wrap at the first decrement and leave only the time
  // limit to close.
  uint64_t id = pending_closes(app).add(label, std::max<size_t>(pages, 1), std::move(close));
  app.emit("window:flush", label);
  // The time limit hops to the UI thread so that the close runs there. If the answers came first,
  // the id is gone and nothing happens. Both steps hold app by reference, so it must outlive them.
  app.runtime().post_after(
      bound, [&app, id] { app.ui().post([&app, id] { pending_closes(app).time_out(id); }); });
}

bool restart_requested() {
  return g_restart_requested;
}

bool dispatch_shell_service(App& app, Invocation& invocation, const ServicePermission& allowed) {
  std::string_view name = invocation.command;
  if (!name.starts_with(kServicePrefix)) return false;
  name.remove_prefix(kServicePrefix.size());
  // Permission is tested before the lookup, so a window without it gets the same kind of rejection
  // for known and unknown operations.
  if (!allowed(invocation.window_label)) {
    invocation.responder.reject(std::string(name) + " not allowed on window \"" +
                                invocation.window_label + "\"");
    return true;
  }
  auto it = services().find(name);
  // An unknown operation returns false with the responder unused, which leaves the answer to the
  // caller.
  if (it == services().end()) return false;
  // Only these two error types become rejections; others pass on to the caller.
  try {
    Call call(app, invocation);
    invocation.responder.resolve(it->second(app, call));
  } catch (const CallRejected& rejected) {
    invocation.responder.reject(rejected.what());
  } catch (const AppError& error) {
    invocation.responder.reject(error.display());
  }
  return true;
}

}  // namespace vantiro::shell
