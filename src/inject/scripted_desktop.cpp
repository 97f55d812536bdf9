/*
 * Plays a desktop from a script and logs what was asked of it. Each InputDesktop call takes the
 * mutex, works out its answer from script_, records the call with that answer, and returns. Some
 * calls also change the script: modifier polls and accepted keys run down, activation can move the
 * focus, and a clipboard write replaces the text. Tests can therefore lay out a whole delivery in
 * advance and compare the order of calls afterwards.
 */
#include "inject/scripted_desktop.hpp"

#include <algorithm>
#include <fstream>

#include "lib/error.hpp"
#include "lib/file_util.hpp"

namespace vantiro::inject {
namespace {

Json app_json(const std::optional<platform::FocusedApp>& app) {
  if (!app) return nullptr;
  return {{"name", app->name}, {"window", app->window}, {"pid", app->pid}};
}

// Null or any other non-object means that nothing has the focus; missing fields become empty or
// zero.
std::optional<platform::FocusedApp> app_from(const SortedJson& value) {
  if (!value.is_object()) return std::nullopt;
  return platform::FocusedApp{value.value("name", ""), value.value("window", uint64_t{0}),
                              value.value("pid", uint32_t{0})};
}

// Encodes one character for the log. 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give
// C3 A9.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

ScriptedDesktop::ScriptedDesktop(DesktopScript script, std::string log_path)
    : script_(std::move(script)), log_path_(std::move(log_path)) {}

std::shared_ptr<ScriptedDesktop> ScriptedDesktop::from_file(const std::string& path) {
  SortedJson json;
  try {
    json = parse_json<SortedJson>(read_file_bytes(path));
  } catch (const AppError&) {
    // No script: a desktop where nothing has the focus.
  }
  DesktopScript script;
  if (json.is_object()) {
    script.focused = app_from(json.value("focused", SortedJson()));
    // A missing key and an explicit null differ: missing leaves the focus alone on activation,
    // null takes it away from every application.
    if (json.contains("focused_after_activate")) {
      script.focused_after_activate = app_from(json["focused_after_activate"]);
    }
    script.windows = json.value("windows", std::vector<uint64_t>{});
    script.modifier_polls_held = json.value("modifier_polls_held", 0);
    // SIZE_MAX stands for no limit, and type_keys does not count it down.
    script.keys_accepted = json.value("keys_accepted", SIZE_MAX);
    script.paste_refused = json.value("paste_refused", false);
    if (json.contains("clipboard") && json["clipboard"].is_string()) {
      script.clipboard = json["clipboard"].get<std::string>();
    }
    script.busy_sets = json.value("busy_sets", std::vector<int>{});
    script.clipboard_always_busy = json.value("clipboard_always_busy", false);
    script.clipboard_fetched = json.value("clipboard_fetched", true);
  }
  return std::make_shared<ScriptedDesktop>(std::move(script), path + ".calls");
}

// The caller must hold mutex_, which is not recursive. The file is opened and closed for each
// call, so the log can be read while the program still runs.
void ScriptedDesktop::record(Json call) {
  if (!log_path_.empty()) {
    std::ofstream(log_path_, std::ios::app) << dump_json(call) << "\n";
  }
  calls_.push_back(std::move(call));
}

std::optional<platform::FocusedApp> ScriptedDesktop::focused_app() {
  std::lock_guard lock(mutex_);
  record({{"call", "focused_app"}, {"answer", app_json(script_.focused)}});
  return script_.focused;
}

bool ScriptedDesktop::modifiers_held() {
  std::lock_guard lock(mutex_);
  // With 2 the polls answer true, true, false. A negative number is not counted down and reads as
  // held for good.
  const bool held = script_.modifier_polls_held != 0;
  if (script_.modifier_polls_held > 0) --script_.modifier_polls_held;
  record({{"call", "modifiers_held"}, {"answer", held}});
  return held;
}

bool ScriptedDesktop::window_exists(uint64_t window) {
  std::lock_guard lock(mutex_);
  const bool exists =
      std::find(script_.windows.begin(), script_.windows.end(), window) != script_.windows.end();
  record({{"call", "window_exists"}, {"window", window}, {"answer", exists}});
  return exists;
}

void ScriptedDesktop::activate_window(uint64_t window) {
  std::lock_guard lock(mutex_);
  record({{"call", "activate_window"}, {"window", window}});
  // Without a scripted value the focus stays as it was, so a target that was not in front is still
  // not there.
  if (script_.focused_after_activate) script_.focused = *script_.focused_after_activate;
}

size_t ScriptedDesktop::type_keys(std::span<const platform::TypedKey> keys) {
  std::lock_guard lock(mutex_);
  Json names = Json::array();
  for (const auto& key : keys) {
    names.push_back(key.kind == platform::TypedKey::Enter ? "Enter"
                    : key.kind == platform::TypedKey::Tab ? "Tab"
                                                          : utf8(key.character));
  }
  // The budget is shared by successive calls. With 40 and batches of 32, the first call accepts 32
  // and the second 8, which type_text takes as blocked. The log names the refused keys too.
  const size_t accepted = std::min(script_.keys_accepted, keys.size());
  script_.keys_accepted -= script_.keys_accepted == SIZE_MAX ? 0 : accepted;
  record({{"call", "type_keys"}, {"keys", names}, {"accepted", accepted}});
  return accepted;
}

bool ScriptedDesktop::send_paste() {
  std::lock_guard lock(mutex_);
  record({{"call", "send_paste"}, {"answer", !script_.paste_refused}});
  return !script_.paste_refused;
}

std::optional<std::string> ScriptedDesktop::clipboard_text() {
  std::lock_guard lock(mutex_);
  record({{"call", "clipboard_text"}, {"answer", optional_json(script_.clipboard)}});
  return script_.clipboard;
}

void ScriptedDesktop::set_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Failed writes count as well, so {0} fails the first attempt and lets a retry through. In a
  // paste, write 0 is the transcript and write 1 the first try at restoring.
  const int index = sets_++;
  const bool busy = script_.clipboard_always_busy ||
                    std::find(script_.busy_sets.begin(), script_.busy_sets.end(), index) !=
                        script_.busy_sets.end();
  record({{"call", "set_clipboard_text"}, {"text", text}, {"ok", !busy}});
  // Thrown after recording and before the assignment: the log shows the failed write, and the old
  // text stays.
  if (busy) throw platform::DesktopError("the clipboard is busy (held by another app)");
  script_.clipboard = text;
}

// Answers at once without waiting; the timeout is only recorded.
bool ScriptedDesktop::wait_clipboard_fetched(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  record({{"call", "wait_clipboard_fetched"},
          {"timeout_ms", timeout.count()},
          {"answer", script_.clipboard_fetched}});
  return script_.clipboard_fetched;
}

std::vector<Json> ScriptedDesktop::calls() const {
  // The copy is made under the lock, so the caller can read it while calls go on.
  std::lock_guard lock(mutex_);
  return calls_;
}

// Unlike clipboard_text, this leaves no entry in the log, so a test can look without changing what
// it checks.
std::optional<std::string> ScriptedDesktop::clipboard() const {
  std::lock_guard lock(mutex_);
  return script_.clipboard;
}

}  // namespace vantiro::inject
