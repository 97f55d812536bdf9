// System-wide shortcuts: a key combination whose presses and releases reach
// us whichever application has the focus. X11 serves it here; tests install a
// scripted one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantiro::platform {

enum Modifier : uint8_t { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct KeyCombo {
  uint8_t modifiers = 0;
  std::string key;  // canonical name: "a", "7", "f5", "space", "enter", ...
  bool operator==(const KeyCombo&) const = default;
};

enum class KeyState { Pressed, Released };

// The service's refusal, in its own words.
class ShortcutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GlobalShortcuts {
 public:
  using Handler = std::function<void(KeyState)>;
  virtual ~GlobalShortcuts() = default;
  // A held key reports one press and one release, however long it is held.
  // Throws ShortcutError.
  virtual void register_shortcut(const KeyCombo& combo, Handler handler) = 0;
  // Throws ShortcutError.
  virtual void unregister_all() = 0;
};

// Grabs keys on the X display named by DISPLAY; connects at the first use.
std::shared_ptr<GlobalShortcuts> x11_shortcuts();

}  // namespace vantiro::platform
