// Hotkey texts: modifier and key names joined by "+", such as
// "ctrl+shift+space". Names are case-insensitive.
#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/global_shortcuts.hpp"

namespace vantiro::hotkeys {

using Shortcut = platform::KeyCombo;

class ShortcutParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A well-formed hotkey that would take a key every application needs: a key
// other than F1-F24 without Ctrl, Alt or Super held with it.
class UnheldKeyError : public ShortcutParseError {
 public:
  using ShortcutParseError::ShortcutParseError;
};

// Throws ShortcutParseError with a message such as "unknown key 'foo'", or
// UnheldKeyError. The hotkey is taken from every application on the desktop
// while it is registered, so only F1-F24 may go without a modifier; Shift
// alone does not count, since Shift+Enter or a capital letter is typing too.
Shortcut parse_shortcut(std::string_view text);

}  // namespace vantiro::hotkeys
