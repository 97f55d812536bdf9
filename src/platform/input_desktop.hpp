// What delivering text into another application needs of the desktop: the
// focused application, the modifier keys, bringing a window back to the
// front, synthetic typing, Ctrl+V, and the clipboard's text. X11 serves it
// where a display exists; TARNWICK_FAKE_DESKTOP selects a scripted stand-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace vantiro::platform {

struct FocusedApp {
  std::string name;  // the process's name; "the focused app" when unknown
  uint64_t window = 0;
  uint32_t pid = 0;
};

// One key of a typed text: a character, or Enter or Tab.
struct TypedKey {
  enum Kind { Character, Enter, Tab } kind = Character;
  char32_t character = 0;
  bool operator==(const TypedKey&) const = default;
};

// A refusal of the desktop, in the words the user reads.
class DesktopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InputDesktop {
 public:
  virtual ~InputDesktop() = default;
  virtual std::optional<FocusedApp> focused_app() = 0;
  // Ctrl, Shift, Alt or Super held down.
  virtual bool modifiers_held() = 0;
  virtual bool window_exists(uint64_t window) = 0;
  virtual void activate_window(uint64_t window) = 0;
  // Sends each key down and up; answers how many keys were accepted.
  virtual size_t type_keys(std::span<const TypedKey> keys) = 0;
  // Ctrl+V; false when the keystrokes were refused.
  virtual bool send_paste() = 0;
  // The clipboard's text; none when it holds no text or cannot be read.
  virtual std::optional<std::string> clipboard_text() = 0;
  // Throws DesktopError ("the clipboard is busy (held by another app)", ...).
  virtual void set_clipboard_text(const std::string& text) = 0;
  // Waits until an application has fetched the text we put on the clipboard
  // since the last set, or the timeout passed; true when it was fetched.
  virtual bool wait_clipboard_fetched(std::chrono::milliseconds timeout) = 0;
};

// The X11 desktop of DISPLAY. Throws DesktopError when there is none.
std::shared_ptr<InputDesktop> x11_input_desktop();

}  // namespace vantiro::platform
