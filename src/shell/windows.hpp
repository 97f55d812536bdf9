// Windows by label. Headless, a window is a record of its configuration and
// its visible, focused and closed state; the page bound to a label receives
// the operations on it as messages and can act them out as a browser tab.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace vantiro::shell {

// Sizes and positions are in logical pixels (device pixels divided by the
// monitor's scale factor).
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  // The top-left corner on the screen; without it the window is centred
  // (`centered`) or the desktop places it.
  std::optional<std::pair<int, int>> position;
  bool centered = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  // Focused when it is shown; `focusable` false: it never takes the keyboard
  // focus, so the application in front keeps it.
  bool focus = true;
  bool focusable = true;
  // The window and its page background are see-through where the page draws
  // nothing.
  bool transparent = false;
  bool taskbar = true;
  bool file_drop = true;
};

// The monitor that new windows are placed on: the one holding the screen
// point 0,0, else the primary one. Logical pixels.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowState {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  bool closed = false;
  bool maximized = false;
};

class WindowManager {
 public:
  using OperationSink = std::function<void(const std::string& label, const Json& operation)>;
  using FocusHook = std::function<void(bool focused)>;

  void create(const WindowConfig& config);
  // The state of a window that exists and is not closed.
  std::optional<WindowState> get(const std::string& label) const;
  bool exists(const std::string& label) const { return get(label).has_value(); }
  std::vector<std::string> labels() const;

  // Each answers false when the window does not exist.
  bool show(const std::string& label);
  bool hide(const std::string& label);
  bool set_focus(const std::string& label);
  bool close(const std::string& label);
  bool set_title(const std::string& label, const std::string& title);
  bool set_always_on_top(const std::string& label, bool on_top);
  bool toggle_maximize(const std::string& label);

  // A window that is made later, and made and closed again and again (the
  // dictation window): native windows keep one of its kind ready, with its
  // page loaded and painted, so that it shows at once when it is made.
  void prepare(const WindowConfig& config);
  std::vector<WindowConfig> prepared() const;

  // Known only while native windows are shown: the desktop's monitor, kept
  // up to date by the native shell.
  std::optional<Monitor> monitor() const;
  void set_monitor(std::optional<Monitor> monitor);

  // The page of a window reports that it gained or lost the focus.
  void report_focus(const std::string& label, bool focused);
  void on_focus_change(const std::string& label, FocusHook hook);

  // Where operations are forwarded (the transport's sockets of that label).
  void set_operation_sink(OperationSink sink);
  // Called after each window record is made (native windows follow them).
  void on_create(std::function<void(const WindowConfig&)> callback);
  // Called after the last window closed.
  void on_all_closed(std::function<void()> callback);

 private:
  // Applies `change` to a live window under the lock, then forwards the
  // operation to its pages; false when the window does not exist.
  bool update(const std::string& label, const std::function<void(WindowState&)>& change,
              Json operation);
  void forward(const std::string& label, Json operation);

  mutable std::mutex mutex_;
  std::map<std::string, WindowState> windows_;
  std::vector<WindowConfig> prepared_;
  std::optional<Monitor> monitor_;
  std::multimap<std::string, FocusHook> focus_hooks_;
  OperationSink sink_;
  std::function<void()> all_closed_;
  std::function<void(const WindowConfig&)> created_;
};

}  // namespace vantiro::shell
