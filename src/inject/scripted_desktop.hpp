// A desktop of our own making for tests: it plays a script (which window has
// the focus, which keystrokes are refused, whether the clipboard is busy) and
// records every call, in memory and, when named, as JSON lines in a file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "platform/input_desktop.hpp"

namespace vantiro::inject {

struct DesktopScript {
  std::optional<platform::FocusedApp> focused{};
  // The focus after activate_window (none: the activated window).
  std::optional<std::optional<platform::FocusedApp>> focused_after_activate{};
  std::vector<uint64_t> windows{};  // windows that exist
  int modifier_polls_held = 0;      // polls that see a modifier down
  size_t keys_accepted = SIZE_MAX;
  bool paste_refused = false;
  std::optional<std::string> clipboard{};
  std::vector<int> busy_sets{};  // which clipboard writes fail (0: the first)
  bool clipboard_always_busy = false;
  bool clipboard_fetched = true;
};

class ScriptedDesktop : public platform::InputDesktop {
 public:
  explicit ScriptedDesktop(DesktopScript script, std::string log_path = {});
  // The script as JSON in the file; calls go to PATH.calls.
  static std::shared_ptr<ScriptedDesktop> from_file(const std::string& path);

  std::optional<platform::FocusedApp> focused_app() override;
  bool modifiers_held() override;
  bool window_exists(uint64_t window) override;
  void activate_window(uint64_t window) override;
  size_t type_keys(std::span<const platform::TypedKey> keys) override;
  bool send_paste() override;
  std::optional<std::string> clipboard_text() override;
  void set_clipboard_text(const std::string& text) override;
  bool wait_clipboard_fetched(std::chrono::milliseconds timeout) override;

  // {"call": NAME, ...} in order.
  std::vector<Json> calls() const;
  std::optional<std::string> clipboard() const;

 private:
  void record(Json call);

  mutable std::mutex mutex_;
  DesktopScript script_;
  std::string log_path_;
  std::vector<Json> calls_;
  int sets_ = 0;
};

}  // namespace vantiro::inject
