#include "hotkeys/ptt.hpp"

#include <unistd.h>

#include "db/database.hpp"
#include "db/settings.hpp"
#include "dictation/state.hpp"
#include "dictation/takes.hpp"
#include "hotkeys/ptt_settings.hpp"
#include "hotkeys/shortcut.hpp"
#include "inject/desktop.hpp"
#include "inject/pill.hpp"
#include "lib/error.hpp"
#include "lib/logging.hpp"

namespace vantiro::hotkeys {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDebounce = std::chrono::milliseconds(5000);

const auto& log() {
  static const auto logger = logging::logger(logging::target::hotkeys);
  return logger;
}

std::optional<SortedJson> setting(shell::App& app, std::string_view key) {
  auto locked = app.try_state<db::Db>()->lock();
  return db::get_setting(*locked, key);
}

enum class Press { Fresh, Repeat, AfterLostRelease };

// A press counts when no press is recorded. One within five seconds of the
// last is a repeat of a held key; one later means the release never came.
// Every press is recorded.
Press classify_press(PressRecord& record) {
  std::lock_guard lock(record.mutex);
  const auto now = Clock::now();
  const auto previous = std::exchange(record.last_press, now);
  if (!previous) return Press::Fresh;
  return now - *previous > kDebounce ? Press::AfterLostRelease : Press::Repeat;
}

// The focused application, when dictation into it is on and it is not us.
std::optional<platform::FocusedApp> system_target(shell::App& app) {
  auto enabled = setting(app, "system_dictation_enabled");
  if (!enabled || *enabled != SortedJson(true)) return std::nullopt;
  auto desktop = inject::input_desktop(app);
  if (!desktop) return std::nullopt;
  auto focused = desktop->focused_app();
  if (!focused || focused->pid == static_cast<uint32_t>(::getpid())) return std::nullopt;
  return focused;
}

dictation::DictationRequest note_or_inbox_request(shell::App& app) {
  auto target = setting(app, "ptt_target");
  const std::string mode = target && target->is_string() ? target->get<std::string>() : "smart";
  auto active = app.try_state<dictation::ActiveNote>()->get();
  bool use_active = false;
  if (mode == "active") {
    use_active = active.has_value();
  } else if (mode != "inbox") {
    auto main = app.windows().get("main");
    use_active = active && main && main->focused;
  }
  if (use_active) return {"note", active, {}, {}, {}, false, true};
  return {"inbox", std::nullopt, {}, {}, {}, false, true};
}

void on_press(shell::App& app) {
  dictation::DictationRequest request;
  if (auto focused = system_target(app)) {
    request = {"system", std::nullopt, focused->name, focused->window, focused->pid, false, true};
  } else {
    request = note_or_inbox_request(app);
  }
  try {
    dictation::begin_dictation(app, request);
  } catch (const AppError& error) {
    app.emit("hotkey:error", Json(error.display()));
    return;
  }
  if (request.mode == "system") inject::open_dictation_pill(app, *request.target_app);
}

Shortcut parsed_hotkey(const std::string& hotkey) {
  try {
    return parse_shortcut(hotkey);
  } catch (const ShortcutParseError& error) {
    throw AppError::msg("invalid hotkey '" + hotkey + "': " + error.what());
  }
}

// A hotkey stored before unheld keys were refused (or written by hand) would
// take that key from every application. Start-up holds the default instead and
// stores it, so that the settings page shows the hotkey actually held.
std::string startup_hotkey(db::Db& db, const std::string& stored) {
  try {
    parse_shortcut(stored);
    return stored;
  } catch (const UnheldKeyError& error) {
    log()->warn("stored push-to-talk hotkey '{}' refused: {}; using {} instead", stored,
                error.what(), kDefaultHotkey);
  } catch (const ShortcutParseError&) {
    return stored;  // the registration reports it
  }
  try {
    auto locked = db.lock();
    db::upsert_setting(*locked, "ptt_hotkey", SortedJson(kDefaultHotkey));
  } catch (const AppError& error) {
    log()->warn("push-to-talk hotkey not replaced: {}", error.display());
  }
  return std::string(kDefaultHotkey);
}

}  // namespace

platform::GlobalShortcuts& shortcut_service(shell::App& app) {
  if (auto registered = app.try_state<ShortcutService>(); registered && registered->service) {
    return *registered->service;
  }
  app.manage(std::make_shared<ShortcutService>(ShortcutService{platform::x11_shortcuts()}));
  return *app.try_state<ShortcutService>()->service;
}

void on_ptt_key(PressRecord& record, shell::App& app, platform::KeyState state) {
  if (state == platform::KeyState::Released) {
    {
      std::lock_guard lock(record.mutex);
      record.last_press.reset();
    }
    dictation::request_stop(app, true);
    return;
  }
  switch (classify_press(record)) {
    case Press::Fresh:
      on_press(app);
      break;
    case Press::AfterLostRelease:
      // Stands in for the release that never came, so the stale take ends
      // now instead of at its 300-second cap; the next press starts afresh.
      dictation::request_stop(app, true);
      {
        std::lock_guard lock(record.mutex);
        record.last_press.reset();
      }
      break;
    case Press::Repeat:
      break;
  }
}

void register_ptt_hotkey(shell::App& app, const std::string& hotkey) {
  const Shortcut shortcut = parsed_hotkey(hotkey);
  auto record = std::make_shared<PressRecord>();
  auto handler = [record, weak = app.weak_from_this()](platform::KeyState state) {
    if (auto alive = weak.lock()) on_ptt_key(*record, *alive, state);
  };
  try {
    shortcut_service(app).register_shortcut(shortcut, handler);
  } catch (const platform::ShortcutError& error) {
    throw AppError::msg("cannot register global hotkey '" + hotkey + "': " + error.what());
  }
  log()->info("global push-to-talk registered: {}", hotkey);
}

void register_ptt_at_startup(shell::App& app) {
  auto& db = *app.try_state<db::Db>();
  const auto settings = read_ptt_settings(db);
  if (!settings.enabled) return;
  try {
    register_ptt_hotkey(app, startup_hotkey(db, settings.hotkey));
  } catch (const AppError& error) {
    log()->warn("push-to-talk hotkey not registered: {}", error.display());
    app.try_state<HotkeyStatus>()->set(error.display());
  }
}

namespace {

void set_ptt_hotkey(shell::App& app, const std::string& hotkey, bool enabled) {
  auto& db = *app.try_state<db::Db>();
  // A text that cannot become the hotkey is refused while the old one is
  // still held, so nothing is unregistered for it.
  if (enabled) parsed_hotkey(hotkey);
  const auto old = read_ptt_settings(db);
  try {
    shortcut_service(app).unregister_all();
  } catch (const platform::ShortcutError& error) {
    throw AppError::msg(std::string("cannot update hotkey: ") + error.what());
  }
  if (enabled) {
    try {
      register_ptt_hotkey(app, hotkey);
    } catch (const AppError&) {
      if (old.enabled) {
        try {
          register_ptt_hotkey(app, old.hotkey);
        } catch (const AppError&) {
          // The first failure is the one the user sees.
        }
      }
      throw;
    }
  }
  app.try_state<HotkeyStatus>()->set(std::nullopt);
  auto locked = db.lock();
  db::upsert_setting(*locked, "ptt_hotkey", SortedJson(hotkey));
  db::upsert_setting(*locked, "ptt_enabled", SortedJson(enabled));
}

}  // namespace

std::span<const Command> hotkey_commands() {
  static const Command kCommands[] = {
      {"set_ptt_hotkey", false,
       [](Call& call) -> Json {
         auto hotkey = call.text("hotkey");
         auto enabled = call.boolean("enabled");
         set_ptt_hotkey(call.app(), hotkey, enabled);
         return nullptr;
       }},
      {"hotkey_status", false,
       [](Call& call) -> Json {
         return optional_json(call.state<HotkeyStatus>("hotkeyStatus").get());
       }},
  };
  return kCommands;
}

}  // namespace vantiro::hotkeys
